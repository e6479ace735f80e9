// A recording fake of the GL entry-point table: every core and extension entry point is a
// recorder that appends its call as text ("glBlendFunc(GL_SRC_ALPHA, GL_ONE)"), queries answer
// from scripted values, and the fake resolver hands out the recorders by name, returning null
// for the names a test removes. Needs no GL library.
#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

#include "ygl.h"

namespace fakegl {

struct State {
  std::vector<std::string> calls;    // every recorded call, queries included
  std::vector<std::string> lookups;  // names asked of the resolver, in order
  std::set<std::string> missing;     // names the resolver answers null for
  // glGetString answers; a null entry makes glGetString return null.
  const char* vendor = "FakeVendor";
  const char* renderer = "FakeRenderer";
  const char* version = "1.5 Fake";
  std::string extensions;
  bool null_extensions = false;
  std::map<GLenum, GLint> integers;  // glGetIntegerv answers (default 0)
  std::vector<GLenum> errors;        // glGetError answers, then GL_NO_ERROR
  std::map<GLenum, GLint> tex_level_params;  // glGetTexLevelParameteriv answers
  GLuint next_name = 1;              // glGenTextures / glGenLists / glGenBuffersARB / queries
  // Result reads of the occlusion test (glGetBooleanv of GL_OCCLUSION_TEST_RESULT_HP and
  // glGetQueryObjectuivARB), one answer per read, then 0; kUntouched leaves the output alone,
  // as a driver raising an error does.
  std::vector<long> result_reads;
  std::map<GLenum, GLboolean> booleans;  // other glGetBooleanv answers (default GL_FALSE)
  std::map<GLenum, GLint> query_ivs;     // glGetQueryivARB answers by pname (default 0)
};
constexpr long kUntouched = -1;

State& state();
// Fresh answers and empty records.
void reset();
// The resolver: a recorder for every core and extension name, null for unknown or missing names.
void* resolver(const char* name);
// reset(), then gl_resolve_core(resolver): every core pointer is its recorder and the engine's
// current resolver is the fake one. Extension pointers are left as they are (the extension
// probe or install_extension fills them).
void install_core();
// Sets one extension pointer of the table to its recorder (for call-level tests that skip the
// probe); false for an unknown name.
bool install_extension(const char* name);

// The recorded calls without the queries (glGet*), optionally clearing the record.
std::vector<std::string> calls(bool include_queries = false);
void clear_calls();

// The text of an enum value as the recorder writes it ("GL_TEXTURE_2D", or "0x1234").
std::string enum_name(GLenum value);

}  // namespace fakegl
