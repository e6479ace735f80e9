// Graph files and the model blocks inside them: the loader and the block readers.
#pragma once
#include <cstdint>

struct PHYSFS_File;
struct graphnode;
struct physicsworld;
struct patchgroup;
struct patchstruct;
struct trimesh;
struct trimeshtri;
struct YMaterialSet;

// Loads a graph file: 0 with the root (named by the path, one reference for the caller) in
// *out, or -1 with *out none. PHYSICS nodes get bodies in the world's simulation when a world
// is given. Includes share the load's world; an include that leads back to a file being
// loaded, that goes deeper than 32 files or past 4096 loads is a failed child, and nesting
// deeper than 128 node levels abandons the whole load.
int32_t readwrite_graph_load(const char* path, graphnode** out, physicsworld* world);

// A material block into the set; 0 or -1 (the kind and the slots named so far stay).
int32_t materialset_read(PHYSFS_File* f, YMaterialSet* set);
// An oriented-box block: sets *slot to none first, then to a new six-float box (malloc:
// centre x, y, z, half extents x, y, z) at the first "BBBD". 0 or -1 (a box read stays).
int32_t oobb_read(PHYSFS_File* f, float** slot);
// A mesh block into a record that is initialised and empty (no triangles, no box): material,
// box, triangles (zero-filled storage, laid out by the material kind stored) and trailer.
// 0 or -1; what was read stays in the record.
int32_t trimesh_read_block(PHYSFS_File* f, trimesh* m);
// A mesh block into a fresh record (allocated, never initialised or used): trimesh_init, then
// the block. 0 or -1; what was read stays, for trimesh_free.
int32_t trimesh_read(PHYSFS_File* f, trimesh* m);
// One triangle record laid out by the mesh's material kind; 0 or -1.
int32_t trimeshtri_read(PHYSFS_File* f, const trimesh* m, trimeshtri* t);

// A patch block into a fresh record (allocated, never initialised or used): patch_init, kind
// 0, then the members until "PATE". Always 0; the patch stays as read.
int32_t patch_read(PHYSFS_File* f, patchstruct* p);
// A patch material sub-block: "PMCO", a material block into the patch's set, then the
// per-point members until "PMTE", placed by the material row. 0 or -1 (what was stored stays).
int32_t patch_material_read(PHYSFS_File* f, patchstruct* p);
// A patch-group block into an allocated record, which it zeroes first. 0, or -1 after
// freeing the group (patchgroup_free).
int32_t patchgroup_read(PHYSFS_File* f, patchgroup* g);
