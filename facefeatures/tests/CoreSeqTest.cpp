/*
 * Tests block storage and the sequences built on it. A storage hands out memory from blocks it
 * takes from the arena, a sequence chains element blocks cut from a storage, and readers and
 * writers walk those blocks by raw pointer, asking for the next one at block_max. A writer has to
 * be finished with core_seq_end_write before the tests read the total and the elements. Sequences
 * are not released one by one: their memory goes with the storage.
 */
#include "facefeatures/CoreSeq.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

class CoreSeqTest : public ::testing::Test {
 protected:
  void SetUp() override { arena_ = arena_init(buffer_.data(), buffer_.size()); }
  int32_t FirstBlock() const {
    // Two words from the start of the arena, folded so that a single comparison notices a change
    // in the first or in whether the second is set.
    int32_t header[2];
    std::memcpy(header, arena_, sizeof header);
    return header[0] * (header[1] ? -1 : 1);
  }
  std::vector<unsigned char> buffer_ = std::vector<unsigned char>(1 << 18);
  MemArena* arena_ = nullptr;
};

TEST_F(CoreSeqTest, StorageBlockSizes) {
  struct Case {
    // Zero or less selects 8064 bytes; other sizes are rounded up to a multiple of eight, so 100
    // becomes 104.
    int32_t asked, block;
  } cases[] = {{0, 8064}, {-5, 8064}, {100, 104}, {104, 104}};
  for (const Case& c : cases) {
    CoreStorage* storage = core_storage_create(c.asked, arena_);
    ASSERT_NE(storage, nullptr);
    EXPECT_EQ(storage->signature, 0x42890000u);
    EXPECT_EQ(storage->block_size, c.block) << c.asked;
    core_storage_release(&storage, arena_);
  }
}

TEST_F(CoreSeqTest, StorageRefusesMoreThanABlockHolds) {
  const int32_t fresh = FirstBlock();
  CoreStorage* storage = core_storage_create(100, arena_);
  // Usable: the block less its header, rounded down to 8 (96 in a 32-bit build).
  const int32_t usable = (104 - static_cast<int32_t>(sizeof(CoreMemBlock))) & ~7;
  // One byte too many is refused before a block is taken, so top is still null.
  EXPECT_EQ(core_storage_alloc(storage, usable + 1, arena_), nullptr);
  EXPECT_EQ(storage->top, nullptr);
  char* p = static_cast<char*>(core_storage_alloc(storage, usable, arena_));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p, reinterpret_cast<char*>(storage->top) + sizeof(CoreMemBlock));
  EXPECT_EQ(storage->free_space, 0);
  // The next request takes a second block.
  char* q = static_cast<char*>(core_storage_alloc(storage, 5, arena_));
  ASSERT_NE(q, nullptr);
  // What is left is rounded down to keep the next address aligned: 96 - 5 = 91 becomes 88 in a
  // 32-bit build.
  EXPECT_EQ(storage->free_space, (usable - 5) & ~7);
  EXPECT_NE(storage->bottom, storage->top);

  // A position whose free space exceeds the block size is refused.
  CoreStoragePos pos{nullptr, 105};
  CoreMemBlock* top = storage->top;
  core_storage_restore_pos(storage, &pos);
  EXPECT_EQ(storage->top, top);
  core_storage_release(&storage, arena_);
  EXPECT_EQ(storage, nullptr);
  EXPECT_EQ(FirstBlock(), fresh);
}

TEST_F(CoreSeqTest, SequenceHeaderAndDelta) {
  CoreStorage* storage = core_storage_create(0, arena_);
  EXPECT_EQ(core_seq_create(0, 55, 4, storage, arena_), nullptr);
  EXPECT_EQ(core_seq_create(0, 56, 0, storage, arena_), nullptr);
  EXPECT_EQ(core_seq_create(0, 56, 4, nullptr, arena_), nullptr);
  CoreSeq* seq = core_seq_create(0x12345, 56, 32, storage, arena_);
  ASSERT_NE(seq, nullptr);
  // Only the low 16 bits of the caller's flags survive, 0x2345 here; the upper half becomes the
  // 0x4299 mark.
  EXPECT_EQ(static_cast<uint32_t>(seq->flags), 0x42992345u);
  EXPECT_EQ(seq->header_size, std::max<int32_t>(56, sizeof(CoreSeq)));
  // Growth is 1024 bytes in whole elements: 1024 / 32 = 32, and 1024 / 12 = 85 with the rest
  // dropped.
  EXPECT_EQ(seq->delta_elems, 32);
  EXPECT_EQ(core_seq_create(0, 56, 12, storage, arena_)->delta_elems, 85);
  // An element larger than the default growth still gets whole blocks.
  CoreStorage* small = core_storage_create(200, arena_);
  CoreSeq* wide = core_seq_create(0, 56, 40, small, arena_);
  ASSERT_NE(wide, nullptr);
  const int32_t useful = (200 - static_cast<int32_t>(sizeof(CoreMemBlock) + sizeof(CoreSeqBlock))) & ~7;
  EXPECT_EQ(wide->delta_elems, useful / 40);
  core_storage_release(&small, arena_);
  core_storage_release(&storage, arena_);
}

TEST_F(CoreSeqTest, PushedElementsReadBackInOrder) {
  // Small storage blocks, so that the elements span several sequence blocks.
  CoreStorage* storage = core_storage_create(1024, arena_);
  CoreSeq* seq = core_seq_create(0, 56, 32, storage, arena_);
  for (int32_t i = 0; i < 100; ++i) {
    int32_t element[8] = {i, -i, 0, 0, 0, 0, 0, i * 3};
    ASSERT_NE(core_seq_push(seq, element, arena_), nullptr);
  }
  EXPECT_EQ(seq->total, 100);
  // Blocks form a ring, so a lone block would be its own next.
  EXPECT_NE(seq->first->next, seq->first);  // more than one block
  for (int32_t i = 0; i < 100; ++i) {
    const auto* e = reinterpret_cast<const int32_t*>(core_seq_get_elem(seq, i, nullptr));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e[0], i);
    EXPECT_EQ(e[7], i * 3);
  }
  // An index may wrap once in either direction: -1 is the last element and 100, the total, is
  // element 0 again. 200 and -101 lie too far out.
  EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(seq, -1, nullptr)), 99);
  EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(seq, 100, nullptr)), 0);
  EXPECT_EQ(core_seq_get_elem(seq, 200, nullptr), nullptr);
  EXPECT_EQ(core_seq_get_elem(seq, -101, nullptr), nullptr);

  // The reader walks the blocks in order.
  CoreSeqReader reader;
  core_seq_start_read(seq, &reader);
  EXPECT_EQ(reader.prev_elem, core_seq_get_elem(seq, -1, nullptr));
  for (int32_t i = 0; i < 100; ++i) {
    // ptr may stand at block_max after the previous step, where there is no element, so the block
    // change comes before the read.
    if (reader.ptr >= reader.block_max) core_seq_reader_next_block(&reader);
    EXPECT_EQ(*reinterpret_cast<int32_t*>(reader.ptr), i);
    reader.ptr += seq->elem_size;
  }

  // Popping copies in sequence order.
  int32_t popped[3][8];
  core_seq_pop_multi(seq, popped, 3);
  EXPECT_EQ(seq->total, 97);
  EXPECT_EQ(popped[0][0], 97);
  EXPECT_EQ(popped[2][0], 99);
  core_storage_release(&storage, arena_);
}

TEST_F(CoreSeqTest, ClearedSequenceReusesItsBlocks) {
  CoreStorage* storage = core_storage_create(0, arena_);
  CoreSeq* seq = core_seq_create(0, 56, 32, storage, arena_);
  int32_t element[8] = {};
  for (int32_t i = 0; i < 100; ++i) core_seq_push(seq, element, arena_);
  // Taken while the sequence is full. Finding the same two values after the refill shows that the
  // blocks came from free_blocks and not from the storage.
  const CoreMemBlock* top = storage->top;
  const int32_t free_space = storage->free_space;
  core_seq_clear(seq);
  EXPECT_EQ(seq->total, 0);
  EXPECT_EQ(seq->first, nullptr);
  EXPECT_NE(seq->free_blocks, nullptr);
  for (int32_t i = 0; i < 100; ++i) {
    element[0] = i;
    ASSERT_NE(core_seq_push(seq, element, arena_), nullptr);
  }
  EXPECT_EQ(storage->top, top);
  EXPECT_EQ(storage->free_space, free_space);
  for (int32_t i = 0; i < 100; ++i) EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(seq, i, nullptr)), i);
  core_storage_release(&storage, arena_);
}

TEST_F(CoreSeqTest, WriterAppendsAndGivesBackTheTail) {
  CoreStorage* storage = core_storage_create(0, arena_);
  CoreSeq* seq = core_seq_create(0, 56, 8, storage, arena_);
  CoreSeqWriter writer;
  core_seq_start_append(seq, &writer);
  for (int32_t i = 0; i < 300; ++i) {
    // The caller moves ptr itself and must ask for a block before writing at block_max.
    if (writer.ptr >= writer.block_max) {
      ASSERT_EQ(core_seq_writer_new_block(&writer, arena_), 1);
    }
    const int32_t element[2] = {i, i};
    std::memcpy(writer.ptr, element, sizeof element);
    writer.ptr += 8;
  }
  EXPECT_EQ(core_seq_end_write(&writer), seq);
  EXPECT_EQ(writer.ptr, nullptr);
  EXPECT_EQ(seq->total, 300);
  EXPECT_EQ(seq->block_max, seq->ptr);
  for (int32_t i = 0; i < 300; ++i) EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(seq, i, nullptr)), i);
  // The storage's next free byte follows the last element.
  char* next = static_cast<char*>(core_storage_alloc(storage, 8, arena_));
  // The cast turns a negative distance into a huge one, so this also fails if the new memory
  // overlaps the sequence; under 8 leaves room for alignment only.
  EXPECT_LT(static_cast<size_t>(next - seq->ptr), 8u);
  core_storage_release(&storage, arena_);
}

TEST_F(CoreSeqTest, WriterStopsWhenTheStorageHasNoBlock) {
  // An arena with room for the storage and its first block only.
  std::vector<unsigned char> small(1024 + 300);
  MemArena* arena = arena_init(small.data(), small.size());
  CoreStorage* storage = core_storage_create(1024, arena);
  CoreSeq* seq = core_seq_create(0, 56, 8, storage, arena);
  ASSERT_NE(seq, nullptr);
  CoreSeqWriter writer;
  core_seq_start_append(seq, &writer);
  int written = 0;
  for (int32_t i = 0; i < 1000; ++i) {
    // A refused block returns 0 and leaves the writer at block_max, so the elements written so far
    // can still be committed.
    if (writer.ptr >= writer.block_max && !core_seq_writer_new_block(&writer, arena)) break;
    std::memcpy(writer.ptr, &i, 4);
    writer.ptr += 8;
    ++written;
  }
  EXPECT_GT(written, 0);
  EXPECT_LT(written, 1000);
  EXPECT_EQ(writer.ptr, writer.block_max);
  core_seq_end_write(&writer);
  EXPECT_EQ(seq->total, written);
  EXPECT_EQ(core_seq_push(seq, nullptr, arena), nullptr);
  core_storage_release(&storage, arena);
}

int EqualInts(const void* a, const void* b, void* calls) {
  // calls must point to a counter; that lets the test pin how often the predicate is asked.
  ++*static_cast<int*>(calls);
  return *static_cast<const int32_t*>(a) == *static_cast<const int32_t*>(b);
}

// Not symmetric: only a smaller element joins a larger one.
int Joins(const void* a, const void* b, void*) {
  // True for a = 2, b = 3 but not the other way round, so 3, 2, 1 in the partition test join only
  // when the later element is passed first.
  return *static_cast<const int32_t*>(b) - *static_cast<const int32_t*>(a) == 1;
}

TEST_F(CoreSeqTest, PartitionLabelsClassesInOrderOfFirstElement) {
  CoreStorage* storage = core_storage_create(0, arena_);
  struct Case {
    std::vector<int32_t> elements;
    core_is_equal_fn equal;
    std::vector<int32_t> labels;
  } cases[] = {
      {{}, EqualInts, {}},
      {{7, 8, 7}, EqualInts, {0, 1, 0}},
      {{5, 5, 5, 5}, EqualInts, {0, 0, 0, 0}},
      {{1, 9, 2, 9, 1, 4}, EqualInts, {0, 1, 2, 1, 0, 3}},
      {{3, 10, 2, 20, 1}, Joins, {0, 1, 0, 2, 0}},
  };
  for (const Case& c : cases) {
    CoreSeq* seq = core_seq_create(0, 56, 4, storage, arena_);
    for (int32_t e : c.elements) core_seq_push(seq, &e, arena_);
    int calls = 0;
    CoreSeq* labels = nullptr;
    void* user = c.equal == EqualInts ? static_cast<void*>(&calls) : nullptr;
    int classes = core_seq_partition(arena_, seq, nullptr, &labels, c.equal, user);
    ASSERT_NE(labels, nullptr);
    ASSERT_EQ(labels->total, static_cast<int32_t>(c.labels.size()));
    // Labels are numbered by first appearance. An empty sequence gives an empty label sequence and
    // zero classes, which is why this starts at -1.
    int32_t most = -1;
    for (size_t i = 0; i < c.labels.size(); ++i) {
      EXPECT_EQ(*reinterpret_cast<int32_t*>(core_seq_get_elem(labels, static_cast<int32_t>(i), nullptr)),
                c.labels[i])
          << i;
      most = std::max(most, c.labels[i]);
    }
    EXPECT_EQ(classes, most + 1);
    const int n = static_cast<int>(c.elements.size());
    if (user) {
      // One call for each ordered pair of different positions: 3 elements make 6 calls, and four
      // equal ones still make 12.
      EXPECT_EQ(calls, n * (n - 1));
    }
  }
  // The temporary child storages gave their blocks back for reuse: a handful
  // of small sequences (about 11 KB) need three blocks, not one more per call.
  int blocks = 0;
  for (CoreMemBlock* b = storage->bottom; b; b = b->next) ++blocks;
  EXPECT_LE(blocks, 3);
  EXPECT_EQ(core_seq_partition(arena_, nullptr, storage, nullptr, EqualInts, nullptr), 0);
  core_storage_release(&storage, arena_);
}

TEST_F(CoreSeqTest, ChildStorageBorrowsAndReturnsBlocks) {
  const int32_t fresh = FirstBlock();
  CoreStorage* parent = core_storage_create(256, arena_);
  ASSERT_NE(core_storage_alloc(parent, 16, arena_), nullptr);
  CoreMemBlock* parent_top = parent->top;
  CoreStorage* child = core_storage_create_child(parent, arena_);
  ASSERT_NE(child, nullptr);
  // A block of 256 bytes holds only one request of 200, so the child borrows two.
  void* a = core_storage_alloc(child, 200, arena_);
  void* b = core_storage_alloc(child, 200, arena_);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(parent->top, parent_top);
  // While lent, the blocks are not in the parent's chain.
  EXPECT_EQ(parent_top->next, nullptr);
  core_storage_release(&child, arena_);
  // The two blocks now follow the parent's top and serve its next requests.
  ASSERT_NE(parent_top->next, nullptr);
  ASSERT_NE(parent_top->next->next, nullptr);
  CoreMemBlock* returned = parent_top->next;
  // 236 bytes do not fit behind the 16 already used in the parent's top, at most 232 being left,
  // but do fit an empty block, so the parent moves on to the returned one.
  EXPECT_NE(core_storage_alloc(parent, 236, arena_), nullptr);
  EXPECT_EQ(parent->top, returned);
  core_storage_release(&parent, arena_);
  // Releasing the parent gives back the once borrowed blocks as well.
  EXPECT_EQ(FirstBlock(), fresh);
}

}  // namespace
