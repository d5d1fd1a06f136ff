// Marks the functions that run for every block of a transfer.
//
// Between two blocks the line is quiet for most of 90 ms, and the processor
// forgets the program's code: each block begins with cold caches and cold
// address translations. What a wake-up costs then depends on how many code
// pages it touches more than on how many instructions it runs. The compiler
// keeps the functions marked here together in one part of the text, so that
// a block's work touches a few pages instead of one for each function.
#pragma once

#if defined(__GNUC__)
#define STB_HOT __attribute__((hot))
#else
#define STB_HOT
#endif
