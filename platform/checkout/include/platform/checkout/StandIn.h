// The scripted stand-in of the checkout plug-in, for tests and
// demonstrations. Besides Create_CheckOutProcess it exports two functions
// that a test finds with the module loader in the same loaded copy:
//
//   ZxCheckOutStandIn_SetScript(text)   the script (replaces any earlier one)
//   ZxCheckOutStandIn_GetLog(buf, size) the call log so far
//
// Without a script set by a test it reads the file that ZX_CHECKOUT_SCRIPT
// names, else "checkout.script" beside the module. A script is one
// "key=value" per line ('#' starts a comment; "\n" in a value is a line
// break):
//
//   initialize=N         what Initialize answers (1)
//   hasorder=N           what HasOrder answers (0)
//   reply=TEXT           Run takes this reply instead of posting
//   post=0|1             Run posts the body to its address and keeps the
//                        answer as the reply (1 unless a reply is scripted)
//   event=CODE[:VALUE]   after the reply, Run calls the callback with these,
//                        in order (one line per event)
//   run=N                what Run answers after its events (0)
//   post.result=N        what Post and PostEx answer (0)
//   account=, text2=, text3=   what the getters give
//   value=N              what GetValue answers
//   statetext.N=TEXT     the text of state N; others are "state N"
//
// Every call is logged as one line: its name and its arguments, texts in
// double quotes with '"', '\\' and line breaks escaped.
#pragma once

#include <cstddef>

typedef void (*ZxCheckOutStandInSetScriptProc)(const char* text);
// Copies up to size - 1 bytes and a terminator; returns the log's length.
typedef size_t (*ZxCheckOutStandInGetLogProc)(char* buffer, size_t size);
