// Memory storages, sequences and the partition of a sequence into classes.
#include "facefeatures/CoreSeq.h"
#include "facefeatures/CorePartition.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace {

// Hands out memory from a storage, a chain of equal blocks filled one after another, and builds
// growing sequences inside it. A sequence is a circular list of element blocks: first->prev is the
// last block, and ptr and block_max mark the room left in it. Pushing or writing past block_max
// goes through core_seq_grow, which reuses an emptied block, lengthens the last one or takes a new
// piece of storage. Writers and readers keep their own copy of the position, so a writer must be
// flushed before the sequence's counts are right. The partition builds on all of this, keeping its
// working nodes in a child storage that returns its blocks at the end.
constexpr int32_t kDefaultBlock = 8064;
constexpr int32_t kMemHeader = sizeof(CoreMemBlock);
// The sequence block header as laid out in storage (8-aligned).
constexpr int32_t kSeqHeader = (sizeof(CoreSeqBlock) + 7) & ~7;

int32_t Align8Down(int64_t n) { return static_cast<int32_t>(n & ~int64_t{7}); }

// Free space is counted back from the end of the top block, so lowering free_space is all it takes
// to allocate. The top block must exist.
char* NextFree(const CoreStorage* storage) {
  return reinterpret_cast<char*>(storage->top) + storage->block_size - storage->free_space;
}

// Distance from a to b in bytes, as an unsigned value (a may be NULL).
uintptr_t Distance(const char* a, const char* b) {
  // When a is NULL or lies beyond b the result is a huge number, so a single "< 8" test rejects
  // those cases too.
  return reinterpret_cast<uintptr_t>(b) - reinterpret_cast<uintptr_t>(a);
}

// A root storage frees its blocks to the arena, while a child hands them to its parent for reuse.
// Either way the storage ends up with no blocks.
void GiveBlocksBack(CoreStorage* storage, MemArena* arena) {
  CoreStorage* parent = storage->parent;
  CoreMemBlock* block = storage->bottom;
  if (!parent) {
    while (block) {
      CoreMemBlock* next = block->next;
      void* holder = block;
      core_free(&holder, arena);
      block = next;
    }
  } else if (block) {
    // A parent without blocks adopts the whole chain as it is and starts filling at its first
    // block.
    if (!parent->top) {
      block->prev = nullptr;
      parent->bottom = parent->top = block;
      parent->free_space = parent->block_size - kMemHeader;
    } else {
      CoreMemBlock* at = parent->top;
      // Splices the blocks in behind the parent's top, keeping their order: with parent P, Q (top
      // P) and child A, B the chain becomes P, A, B, Q. The parent's top and free space don't
      // move, so what it has already handed out stays intact and the new blocks are next in line.
      while (block) {
        CoreMemBlock* next = block->next;
        block->prev = at;
        block->next = at->next;
        if (at->next) at->next->prev = block;
        at->next = block;
        at = block;
        block = next;
      }
    }
  }
  storage->bottom = storage->top = nullptr;
  storage->free_space = 0;
}

CoreSeqBlock* LastBlock(const CoreSeq* seq) { return seq->first ? seq->first->prev : nullptr; }

}  // namespace

extern "C" void core_storage_init(CoreStorage* storage, int32_t block_size) {
  if (!storage) return;
  std::memset(storage, 0, sizeof *storage);
  storage->signature = FCX_STORAGE_SIGNATURE;
  // Rounds up to a multiple of 8, so 1001 becomes 1008. The sum is done in 64 bits because adding
  // 7 near the int32 limit would overflow.
  storage->block_size = block_size <= 0 ? kDefaultBlock : static_cast<int32_t>((static_cast<int64_t>(block_size) + 7) & ~7);
}

extern "C" CoreStorage* core_storage_create(int32_t block_size, MemArena* arena) {
  auto* storage = static_cast<CoreStorage*>(core_alloc(sizeof(CoreStorage), arena));
  if (storage) core_storage_init(storage, block_size);
  return storage;
}

extern "C" CoreStorage* core_storage_create_child(CoreStorage* parent, MemArena* arena) {
  if (!parent) return nullptr;
  CoreStorage* child = core_storage_create(parent->block_size, arena);
  if (child) child->parent = parent;
  return child;
}

// Moves top to the following block, fetching one only when the chain has ended. Failure is not
// reported: top and free_space just stay as they were, so callers must check the free space again.
extern "C" void core_storage_next_block(CoreStorage* storage, MemArena* arena) {
  if (!storage->top || !storage->top->next) {
    CoreMemBlock* block;
    if (!storage->parent) {
      block = static_cast<CoreMemBlock*>(core_alloc(static_cast<size_t>(storage->block_size), arena));
      if (!block) return;
    } else {
      CoreStorage* parent = storage->parent;
      CoreStoragePos pos;
      // A child gets its block by letting the parent advance, possibly up through several
      // ancestors, then taking the parent's new top and putting the parent's position back.
      core_storage_save_pos(parent, &pos);
      CoreMemBlock* before = parent->top;
      core_storage_next_block(parent, arena);
      if (parent->top == before) return;  // the parent could not get a block either
      block = parent->top;
      core_storage_restore_pos(parent, &pos);
      // The parent had no block before, so restoring an empty position landed on the borrowed
      // block itself. The parent must forget it, or both storages would hand out the same memory.
      if (block == parent->top) {
        parent->bottom = parent->top = nullptr;
        parent->free_space = 0;
      } else {
        parent->top->next = block->next;
        if (block->next) block->next->prev = parent->top;
      }
    }
    block->next = nullptr;
    block->prev = storage->top;
    if (storage->top)
      storage->top->next = block;
    else
      storage->bottom = storage->top = block;
  }
  // A first block has no successor and is already top; otherwise top steps onto the block just
  // appended or one kept from earlier use.
  if (storage->top->next) storage->top = storage->top->next;
  storage->free_space = storage->block_size - kMemHeader;
}

extern "C" void* core_storage_alloc(CoreStorage* storage, int32_t size, MemArena* arena) {
  if (!storage) return nullptr;
  // Compared as unsigned, so a negative size looks enormous and is refused by the capacity test
  // below before any block is fetched.
  if (!storage->top || static_cast<uint32_t>(storage->free_space) < static_cast<uint32_t>(size)) {
    if (static_cast<uint32_t>(Align8Down(storage->block_size - kMemHeader)) < static_cast<uint32_t>(size))
      return nullptr;
    core_storage_next_block(storage, arena);
  }
  if (!storage->top || static_cast<uint32_t>(storage->free_space) < static_cast<uint32_t>(size)) return nullptr;
  char* result = NextFree(storage);
  // Rounding the remainder down keeps the next piece 8-aligned: with 104 bytes free, a request for
  // 13 leaves 91, stored as 88, and so uses 16.
  storage->free_space = Align8Down(storage->free_space - size);
  return result;
}

extern "C" void core_storage_save_pos(const CoreStorage* storage, CoreStoragePos* pos) {
  if (!storage || !pos) return;
  pos->top = storage->top;
  pos->free_space = storage->free_space;
}

extern "C" CoreStorage* core_storage_restore_pos(CoreStorage* storage, const CoreStoragePos* pos) {
  if (!storage || !pos || pos->free_space > storage->block_size) return storage;
  storage->top = pos->top;
  storage->free_space = pos->free_space;
  // A position saved while the storage was still empty has no top. Blocks gained since then are
  // kept, and filling restarts at the first of them.
  if (!storage->top) {
    storage->top = storage->bottom;
    storage->free_space = storage->bottom ? storage->block_size - kMemHeader : 0;
  }
  return storage;
}

// A root storage keeps its blocks and rewinds to the first, so everything allocated from it
// becomes invalid and will be overwritten. A child gives its blocks to the parent instead.
extern "C" void core_storage_clear(CoreStorage* storage, MemArena* arena) {
  if (!storage) return;
  if (storage->parent) {
    GiveBlocksBack(storage, arena);
    return;
  }
  storage->top = storage->bottom;
  storage->free_space = storage->bottom ? storage->block_size - kMemHeader : 0;
}

extern "C" void core_storage_release(CoreStorage** holder, MemArena* arena) {
  if (!holder || !*holder) return;
  CoreStorage* storage = *holder;
  *holder = nullptr;
  // The blocks go first, because this step still reads the parent and bottom from the record that
  // is freed next.
  GiveBlocksBack(storage, arena);
  void* record = storage;
  core_free(&record, arena);
}

// Sets how many elements a new block is made for. Zero asks for about 1024 bytes' worth, which is
// 256 elements of 4 bytes; a count too big for one storage block is cut to what fits, and if not
// even one element fits the old setting stays.
extern "C" void core_seq_set_block_size(CoreSeq* seq, int32_t delta) {
  if (!seq || !seq->storage || delta < 0) return;
  const int32_t useful =
      Align8Down(seq->storage->block_size - kMemHeader - static_cast<int32_t>(sizeof(CoreSeqBlock)));
  if (delta == 0) delta = 1024 / seq->elem_size;
  if (static_cast<int64_t>(delta) * seq->elem_size > useful) {
    delta = useful / seq->elem_size;
    if (delta == 0) return;
  }
  seq->delta_elems = delta;
}

extern "C" CoreSeq* core_seq_create(int32_t flags, int32_t header_size, int32_t elem_size, CoreStorage* storage,
                                    MemArena* arena) {
  if (!storage || header_size < CORE_SEQ_MIN_HEADER || elem_size <= 0) return nullptr;
  header_size = std::max<int32_t>(header_size, sizeof(CoreSeq));
  auto* seq = static_cast<CoreSeq*>(core_storage_alloc(storage, header_size, arena));
  if (!seq) return nullptr;
  std::memset(seq, 0, static_cast<size_t>(header_size));
  seq->header_size = header_size;
  seq->elem_size = elem_size;
  // The caller's flags keep their low 16 bits only; the upper half holds the signature.
  seq->flags = static_cast<int32_t>((static_cast<uint32_t>(flags) & 0xFFFF) | FCX_SEQ_SIGNATURE);
  seq->storage = storage;
  core_seq_set_block_size(seq, 1024 / elem_size);
  return seq;
}

// Makes room for at least one more element at ptr, returning 0 if the storage cannot supply it.
// Existing elements are never moved, so pointers to them stay valid.
extern "C" int core_seq_grow(CoreSeq* seq, MemArena* arena) {
  CoreSeqBlock* block = seq->free_blocks;
  const int32_t elem = seq->elem_size;
  if (block) {
    seq->free_blocks = block->next;
  } else {
    CoreStorage* storage = seq->storage;
    if (!storage || !storage->top) return 0;
    // The last block ends where the storage's free space starts: make it longer.
    if (Distance(seq->block_max, NextFree(storage)) < 8 && storage->free_space >= elem) {
      const int32_t n = std::min(storage->free_space / elem, seq->delta_elems);
      seq->block_max += n * elem;
      storage->free_space = Align8Down(reinterpret_cast<char*>(storage->top) + storage->block_size - seq->block_max);
      return 1;
    }
    int32_t delta = seq->delta_elems * elem + kSeqHeader;
    if (storage->free_space < delta) {
      // Rather than abandon the rest of the storage block, a shorter sequence block is accepted if
      // it holds at least a third of the usual count, 85 elements when delta_elems is 256. The
      // size is then cut to whole elements.
      if (storage->free_space >= std::max(seq->delta_elems / 3, 1) * elem + kSeqHeader + 8) {
        delta = (storage->free_space - kSeqHeader) / elem * elem + kSeqHeader;
      } else {
        core_storage_next_block(storage, arena);
        if (storage->free_space < delta) return 0;
      }
    }
    block = static_cast<CoreSeqBlock*>(core_storage_alloc(storage, delta, arena));
    if (!block) return 0;
    block->prev = block->next = nullptr;
    block->data = reinterpret_cast<char*>(block) + kSeqHeader;
    // Until the block is linked in, count holds its capacity in bytes, as it does for blocks on
    // the free list. It is used below to find block_max and then reset to zero elements.
    block->count = delta - kSeqHeader;
  }
  if (!seq->first) {
    seq->first = block;
    block->prev = block->next = block;
  } else {
    CoreSeqBlock* last = seq->first->prev;
    block->prev = last;
    block->next = seq->first;
    last->next = block;
    seq->first->prev = block;
  }
  seq->ptr = block->data;
  seq->block_max = block->data + block->count;
  block->start_index = block == seq->first ? 0 : block->prev->start_index + block->prev->count;
  block->count = 0;
  return 1;
}

// Appends one element and returns its place. With a NULL element the slot is counted but its bytes
// are left unset for the caller to fill.
extern "C" char* core_seq_push(CoreSeq* seq, const void* element, MemArena* arena) {
  if (!seq) return nullptr;
  if (seq->ptr >= seq->block_max && !core_seq_grow(seq, arena)) return nullptr;
  char* at = seq->ptr;
  if (element) mem_copy(at, element, static_cast<size_t>(seq->elem_size));
  LastBlock(seq)->count++;
  seq->total++;
  seq->ptr += seq->elem_size;
  return at;
}

// Accepts an index one length out on either side: with 5 elements, -1 gives the last, 7 gives
// element 2, and -6 or 10 gives NULL. It walks the blocks from the first, so use a reader for long
// runs.
extern "C" char* core_seq_get_elem(const CoreSeq* seq, int32_t index, CoreSeqBlock** block_out) {
  if (!seq) return nullptr;
  const int32_t total = seq->total;
  if (index < 0)
    index += total;
  else if (index >= total)
    index -= total;
  if (index < 0 || index >= total) return nullptr;
  CoreSeqBlock* block = seq->first;
  while (index >= block->count) {
    index -= block->count;
    block = block->next;
  }
  if (block_out) *block_out = block;
  return block->data + static_cast<ptrdiff_t>(index) * seq->elem_size;
}

// Unlinks the last block, which must already be emptied, and puts it on the free list with count
// turned back into its capacity in bytes.
extern "C" void core_seq_free_block(CoreSeq* seq) {
  CoreSeqBlock* block = LastBlock(seq);
  if (!block) return;
  if (block == block->prev) {
    block->count = static_cast<int32_t>(seq->block_max - block->data) + block->start_index * seq->elem_size;
    block->data = seq->block_max - block->count;
    seq->first = nullptr;
    seq->ptr = seq->block_max = nullptr;
    seq->total = 0;
  } else {
    block->count = static_cast<int32_t>(seq->block_max - seq->ptr);
    CoreSeqBlock* previous = block->prev;
    // The previous block counts as full from here on, so the next push goes to core_seq_grow,
    // which takes the freed block first.
    seq->ptr = seq->block_max = previous->data + static_cast<ptrdiff_t>(previous->count) * seq->elem_size;
    previous->next = seq->first;
    seq->first->prev = previous;
  }
  block->next = seq->free_blocks;
  seq->free_blocks = block;
}

extern "C" void core_seq_pop_multi(CoreSeq* seq, void* elements, int32_t count) {
  if (!seq || count < 0) return;
  count = std::min(count, seq->total);
  const int32_t elem = seq->elem_size;
  // Blocks are emptied from the back, so the output is filled from its end to keep sequence order:
  // popping 5 from blocks of 4 and 3 copies three elements to slots 2-4, then two to slots 0-1.
  char* cursor = elements ? static_cast<char*>(elements) + static_cast<ptrdiff_t>(count) * elem : nullptr;
  while (count > 0) {
    CoreSeqBlock* last = LastBlock(seq);
    const int32_t n = std::min(last->count, count);
    last->count -= n;
    seq->total -= n;
    count -= n;
    seq->ptr -= static_cast<ptrdiff_t>(n) * elem;
    if (cursor) {
      cursor -= static_cast<ptrdiff_t>(n) * elem;
      mem_copy(cursor, seq->ptr, static_cast<size_t>(n) * elem);
    }
    if (last->count == 0) core_seq_free_block(seq);
  }
}

extern "C" void core_seq_clear(CoreSeq* seq) {
  if (seq) core_seq_pop_multi(seq, nullptr, seq->total);
}

// The writer takes over the write position. Elements stored through it are missing from the
// sequence's counts until a flush.
extern "C" void core_seq_start_append(CoreSeq* seq, CoreSeqWriter* writer) {
  std::memset(writer, 0, sizeof *writer);
  writer->header_size = sizeof(CoreSeqWriter);
  writer->seq = seq;
  writer->block = LastBlock(seq);
  writer->ptr = seq->ptr;
  writer->block_max = seq->block_max;
}

extern "C" void core_seq_flush_writer(CoreSeqWriter* writer) {
  if (!writer || !writer->seq) return;
  CoreSeq* seq = writer->seq;
  seq->ptr = writer->ptr;
  if (!writer->block) return;
  // The writer only advances a pointer, so the block's count is recovered from the distance
  // written and the total summed afresh over the ring.
  writer->block->count = static_cast<int32_t>((writer->ptr - writer->block->data) / seq->elem_size);
  int32_t total = 0;
  CoreSeqBlock* block = seq->first;
  do {
    total += block->count;
    block = block->next;
  } while (block != seq->first);
  seq->total = total;
}

extern "C" int core_seq_writer_new_block(CoreSeqWriter* writer, MemArena* arena) {
  CoreSeq* seq = writer->seq;
  // Must come before growing, since the new block's start index is computed from the count of the
  // block before it.
  core_seq_flush_writer(writer);
  if (!core_seq_grow(seq, arena)) return 0;
  writer->block = LastBlock(seq);
  writer->ptr = seq->ptr;
  writer->block_min = seq->ptr;
  writer->block_max = seq->block_max;
  return 1;
}

extern "C" CoreSeq* core_seq_end_write(CoreSeqWriter* writer) {
  if (!writer) return nullptr;
  core_seq_flush_writer(writer);
  CoreSeq* seq = writer->seq;
  CoreStorage* storage = seq->storage;
  // If the last block borders the storage's free space, its unused tail is returned: 10 elements
  // of 4 bytes written into room for 256 give back 984 bytes. A later grow can lengthen the block
  // again.
  if (writer->block && storage && storage->top && Distance(seq->block_max, NextFree(storage)) < 8) {
    storage->free_space = Align8Down(reinterpret_cast<char*>(storage->top) + storage->block_size - seq->ptr);
    seq->block_max = seq->ptr;
  }
  writer->ptr = nullptr;
  return seq;
}

extern "C" void core_seq_start_read(const CoreSeq* seq, CoreSeqReader* reader) {
  std::memset(reader, 0, sizeof *reader);
  reader->header_size = sizeof(CoreSeqReader);
  reader->seq = const_cast<CoreSeq*>(seq);
  if (!seq->first) return;
  reader->block = seq->first;
  reader->ptr = reader->block_min = seq->first->data;
  reader->block_max = seq->first->data + static_cast<ptrdiff_t>(seq->first->count) * seq->elem_size;
  reader->delta_index = seq->first->start_index;
  reader->prev_elem = core_seq_get_elem(seq, -1, nullptr);
}

// The list is circular, so this wraps from the last block to the first. The caller has to stop by
// counting elements.
extern "C" void core_seq_reader_next_block(CoreSeqReader* reader) {
  reader->block = reader->block->next;
  reader->ptr = reader->block_min = reader->block->data;
  reader->block_max = reader->block->data + static_cast<ptrdiff_t>(reader->block->count) * reader->seq->elem_size;
}

namespace {

// One node of a union-find forest. A root has no parent, and its rank bounds the height of its
// tree; during labelling a root's rank is replaced by the complement of its class number.
struct PartitionNode {
  PartitionNode* parent;
  const char* element;
  int32_t rank;
};

PartitionNode* Root(PartitionNode* node) {
  while (node->parent) node = node->parent;
  return node;
}

// Hangs each node on the path directly under root, which shortens later searches. The root must be
// an ancestor of node, or the walk would run off the end.
void PointAt(PartitionNode* node, PartitionNode* root) {
  while (node != root) {
    PartitionNode* next = node->parent;
    node->parent = root;
    node = next;
  }
}

// Visits every element of seq in order.
template <typename F>
void ForEach(const CoreSeq* seq, F&& visit) {
  CoreSeqReader reader;
  core_seq_start_read(seq, &reader);
  for (int32_t i = 0; i < seq->total; ++i) {
    if (reader.ptr >= reader.block_max) core_seq_reader_next_block(&reader);
    visit(i, reader.ptr);
    reader.ptr += seq->elem_size;
  }
}

}  // namespace

// Puts two elements in one class when a chain of equal pairs links them, even if they aren't equal
// themselves. Returns the class count and a sequence of int32 labels in element order. On failure
// *labels_out is NULL, which distinguishes it from the 0 classes of an empty sequence.
extern "C" int core_seq_partition(MemArena* arena, const CoreSeq* seq, CoreStorage* storage, CoreSeq** labels_out,
                                  core_is_equal_fn is_equal, void* user_data) {
  if (!labels_out || !seq || !is_equal) return 0;
  if (!storage) storage = seq->storage;
  if (!storage) return 0;
  *labels_out = nullptr;
  CoreStorage* temp = core_storage_create_child(storage, arena);
  CoreSeq* nodes = core_seq_create(0, sizeof(CoreSeq), sizeof(PartitionNode), temp, arena);
  bool ok = nodes != nullptr;
  if (ok) {
    ForEach(seq, [&](int32_t, char* element) {
      const PartitionNode node{nullptr, element, 0};
      ok = ok && core_seq_push(nodes, &node, arena) != nullptr;
    });
  }
  if (!ok) {
    core_storage_release(&temp, arena);
    return 0;
  }

  ForEach(nodes, [&](int32_t i, char* at_i) {
    auto* node_i = reinterpret_cast<PartitionNode*>(at_i);
    if (!node_i->element) return;
    PartitionNode* root = Root(node_i);
    // Compares each ordered pair, so a test that depends on argument order joins two elements if
    // either direction holds. The number of calls grows with the square of the length.
    ForEach(nodes, [&](int32_t j, char* at_j) {
      auto* node_j = reinterpret_cast<PartitionNode*>(at_j);
      if (j == i || !node_j->element || !is_equal(node_i->element, node_j->element, user_data)) return;
      PartitionNode* other = Root(node_j);
      if (other != root) {
        // The shallower tree goes under the deeper one to keep paths short; only a tie makes the
        // result one level higher.
        if (root->rank > other->rank) {
          other->parent = root;
        } else {
          root->parent = other;
          if (root->rank == other->rank) other->rank++;
          root = other;
        }
      }
      PointAt(node_j, root);
      PointAt(node_i, root);
    });
  });

  CoreSeq* labels = core_seq_create(0, sizeof(CoreSeq), sizeof(int32_t), storage, arena);
  int32_t classes = 0;
  ForEach(nodes, [&](int32_t, char* at) {
    PartitionNode* root = Root(reinterpret_cast<PartitionNode*>(at));
    // Complementing makes the rank negative, which marks the root as numbered: class 0 is stored
    // as -1, class 1 as -2. Numbers follow first appearance, so classes {0, 2} and {1} give labels
    // 0, 1, 0.
    if (root->rank >= 0) root->rank = ~classes++;
    const int32_t label = ~root->rank;
    ok = ok && labels && core_seq_push(labels, &label, arena) != nullptr;
  });
  core_storage_release(&temp, arena);
  if (!ok) return 0;
  *labels_out = labels;
  return classes;
}

extern "C" int core_seq_partition_near(MemArena* arena, const CoreSeq* seq, CoreStorage* storage,
                                       CoreSeq** labels_out, core_is_equal_fn is_equal, void* user_data,
                                       int32_t key_offset, int32_t reach, int32_t key2_offset, int32_t reach2) {
  if (!labels_out || !seq || !is_equal) return 0;
  // A negative reach selects the comparison of all pairs.
  if (reach < 0 || reach2 < 0) return core_seq_partition(arena, seq, storage, labels_out, is_equal, user_data);
  return core_partition::Near(
      arena, seq, storage, labels_out,
      [is_equal, user_data](const void* a, const void* b) { return is_equal(a, b, user_data) != 0; }, key_offset,
      key2_offset, -1, [reach, reach2](int32_t, int32_t, core_partition::Reach* r) {
        *r = {reach, reach2};
        return true;
      });
}

// Tests position and width only; score and height are not compared. For a width of 24 in a, x and
// y may differ by up to 5 and the width of b may be 20 to 29. The position tolerance comes from a
// alone, so swapping the arguments can change the answer.
extern "C" int core_rect_similar(const void* a_record, const void* b_record, void* user_data) {
  const auto* a = static_cast<const int32_t*>(a_record);
  const auto* b = static_cast<const int32_t*>(b_record);
  // {score, x, y, width, height}
  const int32_t d = static_cast<int32_t>(a[3] * 0.2 + 0.5);
  // Taken in 64 bits so that neither the differences nor their negation can overflow.
  const int64_t dx = static_cast<int64_t>(b[1]) - a[1], dy = static_cast<int64_t>(b[2]) - a[2];
  return (dx <= d && -dx <= d && dy <= d && -dy <= d && b[3] <= static_cast<int32_t>(a[3] * 1.2 + 0.5) &&
          a[3] <= static_cast<int32_t>(b[3] * 1.2 + 0.5))
             ? 1
             : 0;
}
