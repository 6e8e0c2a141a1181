// mempool.hpp - typed memory pool of the KESTO library.
//
// Blocks of characters, doubles, integers, logicals or reals are known by an
// integer index into a per-type element space, not by an address: element
// index + j (0 <= j < n) is element j of the block. The pool keeps a table of
// its blocks, so a block is returned only with the index and the element
// count it was given out with.
#pragma once

#include <cstdint>

// Type letters and element sizes: 'C' char (1 byte), 'D' double (8), 'I'
// integer (4), 'L' logical (4), 'R' real (4).

// getmem - give out a block.
// Given:     type   char  'C', 'D', 'I', 'L' or 'R'
//            n      int   elements, >= 1
// Returned:  index  int   index of the block's first element (untouched on
//                         failure)
//            int    status: 0 given out (elements zero); -1 n < 1; -2 other
//                   type letter; -3 no memory
int getmem(char type, int n, int& index);

// rtnmem - return a block.
// Given:     type   char  the type letter it was given out with
//            n      int   the element count it was given out with
//            index  int   its index
// Returned:  int    status: 0 returned; 1 n < 1; 2 other type letter;
//                   3 index names no block of this type; 4 n differs from
//                   the count given out (nothing returned)
int rtnmem(char type, int n, int index);

// Elements of a block: pointer to element `index` of the type's space, valid
// up to the end of its block; nullptr when the index lies in no block.
char* ccore(int index);
double* dcore(int index);
std::int32_t* icore(int index);
std::int32_t* lcore(int index);   // logicals: 0 false, nonzero true
float* rcore(int index);

// mempool_blocks - number of blocks given out and not returned (all types).
int mempool_blocks();

// mempool_reset - return every block (tests only).
void mempool_reset();
