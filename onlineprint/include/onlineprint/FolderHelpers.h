// Folder helpers. Paths may use '\' or '/'; both separate folders here.
#pragma once

// Creates the folder and its missing parents; 1 when it exists at the end.
int CreateFolderTree(const wchar_t* path);
// The same; kept as a separate name for its callers.
int CreateFolderTreeNoRoot(const wchar_t* path);
// CreateFolderTree of the part before the last separator; 0 when there is none.
int CreateParentFolder(const wchar_t* filePath);
// Creates the folder when it is missing (its parent must exist).
void EnsureFolder(const wchar_t* path);
// Creates every folder the path names up to its last separator, in order;
// the part after the last separator is not created. 1 when the last of
// them was created, 0 when it already existed or there was no separator.
int CreateFolderChain(const wchar_t* path);
