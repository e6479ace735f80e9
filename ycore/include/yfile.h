// File functions over the archive file system, and the little-endian field readers of the
// model files. Files are opened with an 8192-byte buffer. Every reader checks that its bytes
// were there: after a short read the destination holds 0 (255 for a byte), never garbage.
#pragma once
#include <cstdint>

#include <physfs.h>

constexpr PHYSFS_uint64 YFILE_BUFFER_SIZE = 8192;

// None when the file cannot be opened.
PHYSFS_File* fileOpenRead(const char* path);
PHYSFS_File* fileOpenWrite(const char* path);
PHYSFS_File* fileOpenAppend(const char* path);
void fileClose(PHYSFS_File* f);
// One byte, 0-255, or -1 at the end of the file.
int32_t fileGetByte(PHYSFS_File* f);
// 0, or -1 when the byte was not written.
int32_t filePutByte(PHYSFS_File* f, uint8_t b);
// The text one byte per write, then "\n"; -1 as soon as a write fails, else 0.
int32_t fileWriteLine(PHYSFS_File* f, const char* text);
// Reads up to "\n" (not stored) or the end of the file into buf, always terminated; a longer
// line is cut and the rest of it consumed. Returns the bytes stored, or -1 at the end of the
// file with nothing read.
int32_t fileReadLine(PHYSFS_File* f, char* buf, int32_t size);
// Length minus position, or -1 when the length is unknown.
PHYSFS_sint64 fileBytesLeft(PHYSFS_File* f);

// Little-endian readers. 0 on success, -1 on failure unless noted.
int32_t fileReadTag(PHYSFS_File* f, char out[4]);
// Reads a tag and compares it with the four characters of expected.
int32_t fileExpectTag(PHYSFS_File* f, const char* expected);
int32_t fileReadFloat(PHYSFS_File* f, float* out);
int32_t fileReadWord(PHYSFS_File* f, uint32_t* out);  // any raw 32-bit word
int32_t fileReadFloatAsDouble(PHYSFS_File* f, double* out);
// Nonzero when the top byte is missing (-1) or not zero (the top byte): values of 2^24 and
// more fail on purpose.
int32_t fileReadU32(PHYSFS_File* f, uint32_t* out);
// The top byte (0 to 255) on success, -1 when it is missing: test for < 0.
int32_t fileReadS32(PHYSFS_File* f, int32_t* out);
// The byte taken as signed, or -1 when missing (255 is then stored).
int32_t fileReadByte(PHYSFS_File* f, uint8_t* out);
// Stores 1 or 0; returns the byte read, or -1 when missing (0 is then stored).
int32_t fileReadBool(PHYSFS_File* f, int32_t* out);
// A u32 length n, then n bytes, into a new terminated text (malloc). Fails without allocating
// when the length cannot be read or exceeds the bytes left; when the n bytes come up short the
// destination still holds the allocated, terminated buffer, which the caller frees.
int32_t fileReadString(PHYSFS_File* f, char** out);

// A member handler of a tagged list: given the word just read, reads the member's data and
// returns 1, returns 0 for a word that is not a member (it is skipped), or -1 to fail the list.
typedef int32_t (*fileTaggedMember)(PHYSFS_File* f, const char tag[4], void* ctx);
// Reads words until the closing tag (0). Members read their data, other words are skipped;
// after each the end of the file fails the list (-1), as does a word that cannot be read.
int32_t fileReadTaggedList(PHYSFS_File* f, const char* closing, fileTaggedMember handler,
                           void* ctx);
