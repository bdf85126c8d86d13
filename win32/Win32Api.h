// <windows.h> for the front end. Every Win32 file includes this one instead, before any
// core header: the core's IFileSystem has members named CreateDirectory and DeleteFile,
// which windows.h would otherwise turn into CreateDirectoryW and DeleteFileW. This program
// calls the A functions by their full names anyway.
#pragma once

#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#undef CreateDirectory
#undef DeleteFile
