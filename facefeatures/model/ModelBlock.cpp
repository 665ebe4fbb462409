// The model block as fcxmodel wrote it, placed in the library's read-only
// data without passing through a source listing of two million bytes.
#include "facefeatures/ModelBlock.h"

__asm__(
    ".pushsection .rodata\n"
    ".balign 64\n"
    ".globl fcx_model_block\n"
    ".hidden fcx_model_block\n"
    ".type fcx_model_block, @object\n"
    "fcx_model_block:\n"
    ".incbin \"" FCX_MODEL_BLOCK_PATH "\"\n"
    ".size fcx_model_block, .-fcx_model_block\n"
    ".popsection\n");
