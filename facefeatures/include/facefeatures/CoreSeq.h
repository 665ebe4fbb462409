// Memory storages and sequences of the image core: growable arrays of
// fixed-size records in blocks carved from large storage blocks, which come
// from the arena through core_alloc. A child storage borrows its parent's
// blocks and hands them back when released. Sequences grow and shrink at the
// back; readers walk forward. No operation says why it failed: exhaustion
// shows as NULL or 0.
#ifndef FACEFEATURES_CORESEQ_H
#define FACEFEATURES_CORESEQ_H

#include <stdint.h>

#include "facefeatures/ImageCore.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct CoreMemBlock {
  struct CoreMemBlock* prev;
  struct CoreMemBlock* next;
} CoreMemBlock;

typedef struct CoreStorage {
  uint32_t signature;  // FCX_STORAGE_SIGNATURE
  CoreMemBlock* bottom;
  CoreMemBlock* top;
  struct CoreStorage* parent;
  int32_t block_size;  // bytes per block with its header; a multiple of 8
  int32_t free_space;  // bytes free at the end of top; a multiple of 8
} CoreStorage;

typedef struct CoreStoragePos {
  CoreMemBlock* top;
  int32_t free_space;
} CoreStoragePos;

typedef struct CoreSeqBlock {
  struct CoreSeqBlock* prev;
  struct CoreSeqBlock* next;
  int32_t start_index;
  int32_t count;  // elements; for a free block its capacity in bytes
  char* data;
} CoreSeqBlock;

typedef struct CoreSeq {
  int32_t flags;  // FCX_SEQ_SIGNATURE in the high half
  int32_t header_size;
  struct CoreSeq* h_prev;
  struct CoreSeq* h_next;
  struct CoreSeq* v_prev;
  struct CoreSeq* v_next;
  int32_t total;
  int32_t elem_size;
  char* block_max;
  char* ptr;
  int32_t delta_elems;
  CoreStorage* storage;
  CoreSeqBlock* free_blocks;
  CoreSeqBlock* first;
} CoreSeq;

typedef struct CoreSeqWriter {
  int32_t header_size;
  CoreSeq* seq;
  CoreSeqBlock* block;
  char* ptr;
  char* block_min;
  char* block_max;
  int32_t reserved[4];
} CoreSeqWriter;

typedef struct CoreSeqReader {
  int32_t header_size;
  CoreSeq* seq;
  CoreSeqBlock* block;
  char* ptr;
  char* block_min;
  char* block_max;
  int32_t delta_index;
  char* prev_elem;
  int32_t reserved[4];
} CoreSeqReader;

// The smallest header core_seq_create accepts; the header is never smaller
// than a CoreSeq.
#define CORE_SEQ_MIN_HEADER 56

// Storages.
void core_storage_init(CoreStorage* storage, int32_t block_size);
CoreStorage* core_storage_create(int32_t block_size, MemArena* arena);
CoreStorage* core_storage_create_child(CoreStorage* parent, MemArena* arena);
void* core_storage_alloc(CoreStorage* storage, int32_t size, MemArena* arena);
void core_storage_next_block(CoreStorage* storage, MemArena* arena);
void core_storage_save_pos(const CoreStorage* storage, CoreStoragePos* pos);
CoreStorage* core_storage_restore_pos(CoreStorage* storage, const CoreStoragePos* pos);
void core_storage_clear(CoreStorage* storage, MemArena* arena);
void core_storage_release(CoreStorage** holder, MemArena* arena);

// Sequences.
CoreSeq* core_seq_create(int32_t flags, int32_t header_size, int32_t elem_size, CoreStorage* storage,
                         MemArena* arena);
void core_seq_set_block_size(CoreSeq* seq, int32_t delta);
int core_seq_grow(CoreSeq* seq, MemArena* arena);
char* core_seq_push(CoreSeq* seq, const void* element, MemArena* arena);
char* core_seq_get_elem(const CoreSeq* seq, int32_t index, CoreSeqBlock** block_out);
void core_seq_pop_multi(CoreSeq* seq, void* elements, int32_t count);
void core_seq_clear(CoreSeq* seq);
void core_seq_free_block(CoreSeq* seq);

// Writing many elements: copy to writer->ptr and advance it by the element
// size; when ptr reaches block_max call core_seq_writer_new_block first. It
// returns 1, or 0 when the storage cannot give a block: the writer then stops
// with ptr at block_max and must not be written further.
void core_seq_start_append(CoreSeq* seq, CoreSeqWriter* writer);
int core_seq_writer_new_block(CoreSeqWriter* writer, MemArena* arena);
void core_seq_flush_writer(CoreSeqWriter* writer);
CoreSeq* core_seq_end_write(CoreSeqWriter* writer);

// Reading forward.
void core_seq_start_read(const CoreSeq* seq, CoreSeqReader* reader);
void core_seq_reader_next_block(CoreSeqReader* reader);

typedef int (*core_is_equal_fn)(const void* a, const void* b, void* user_data);
// Splits seq into classes of elements joined by is_equal (in either order);
// *labels_out receives a sequence of int32 class numbers, numbered in order
// of each class's first element. Returns the number of classes; 0 with
// *labels_out NULL when the storage runs out.
int core_seq_partition(MemArena* arena, const CoreSeq* seq, CoreStorage* storage, CoreSeq** labels_out,
                       core_is_equal_fn is_equal, void* user_data);
// The same classes and labels for rules that never join two elements whose
// int32 keys (at key_offset in each element) differ by more than reach, or
// whose second keys (at key2_offset) differ by more than reach2: only
// elements that near in both keys are compared.
int core_seq_partition_near(MemArena* arena, const CoreSeq* seq, CoreStorage* storage, CoreSeq** labels_out,
                            core_is_equal_fn is_equal, void* user_data, int32_t key_offset, int32_t reach,
                            int32_t key2_offset, int32_t reach2);

#ifdef __cplusplus
}
#endif

#endif
