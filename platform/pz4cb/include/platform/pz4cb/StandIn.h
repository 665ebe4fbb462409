// The scripted stand-in of the content browser, for tests and
// demonstrations (built, never installed). Besides fnCreateCBInst it
// exports two functions that a test finds in the same loaded copy:
//
//   ZxPz4CBStandIn_SetScript(text)   the script (replaces any earlier one)
//   ZxPz4CBStandIn_GetLog(buf, size) the call log so far
//
// Without a script set by a test it reads the file that ZX_PZ4CB_SCRIPT
// names, else "pz4cb.script" beside the module. One "key=value" per line
// ('#' starts a comment):
//
//   create=0|1        fnCreateCBInst gives an instance (1)
//   service=0|1       the instance answers IContentService (1)
//   query=0|1         the instance answers IContentQuery (1)
//   guid=TEXT         the string condition 11 that finds items (any)
//   items=N           how many items a query that finds gives (1)
//   entry=0|1         the items answer IContentEntry (1)
//   ready=N           what IsReady answers (1)
//   fetch=N           what Fetch answers (0)
//   object=0|1        GetContentObject gives an object (1)
//
// Every call is logged as one line: its name and its arguments, texts in
// double quotes.
#pragma once

#include <cstddef>

typedef void (*ZxPz4CBStandInSetScriptProc)(const char* text);
// Copies up to size - 1 bytes and a terminator; returns the log's length.
typedef size_t (*ZxPz4CBStandInGetLogProc)(char* buffer, size_t size);
