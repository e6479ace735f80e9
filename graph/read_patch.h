// Patch and patch-group blocks, read in step with the stream. Until the patch records exist
// (patch_alloc, patch_init, patch_release and the patchstruct layout), their members are read
// and dropped, so the blocks around them stay aligned.
#pragma once
#include <cstdint>

struct PHYSFS_File;

// A patch block up to its "PATE"; never fails (0), as the patch reader.
int32_t patch_block_skip(PHYSFS_File* f);
// A patch-group block up to its "PGTE": 0, or -1 on the end of the file, an unreadable word
// or a patch count that is negative or larger than the file can hold.
int32_t patchgroup_block_skip(PHYSFS_File* f);
