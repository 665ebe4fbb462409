// The detector's cascade table as fcxmodel wrote it, placed in read-only data.
#include "facedetect/FaceDetect.h"

__asm__(
    ".pushsection .rodata\n"
    ".balign 64\n"
    ".globl ZfdCascadeTable\n"
    ".type ZfdCascadeTable, @object\n"
    "ZfdCascadeTable:\n"
    ".incbin \"" ZFD_CASCADE_TABLE_PATH "\"\n"
    ".Lzfd_table_end:\n"
    ".size ZfdCascadeTable, .Lzfd_table_end - ZfdCascadeTable\n"
    ".balign 4\n"
    ".globl ZfdCascadeTableSize\n"
    ".type ZfdCascadeTableSize, @object\n"
    "ZfdCascadeTableSize:\n"
    ".long .Lzfd_table_end - ZfdCascadeTable\n"
    ".size ZfdCascadeTableSize, 4\n"
    ".popsection\n");
