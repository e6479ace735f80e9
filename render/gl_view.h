// Modelview and projection loading for an eye and a pose, with a one-entry cache of the pose
// last loaded. All GL calls go through the ygl* table.
#pragma once
#include <cstdint>

#include "yeye.h"
#include "yorientation.h"

// The pose a modelview was loaded for: forward, up and position. All zero means none.
// Forward z and up z are part of the key: mirror twins share the other seven values.
struct ViewPoseKey {
  float fx, fy, fz;
  float ux, uy, uz;
  float x, y, z;
};

// Plain float equality of all nine values, so a NaN never matches.
inline bool view_pose_key_equal(const ViewPoseKey& a, const ViewPoseKey& b) {
  return a.fx == b.fx && a.fy == b.fy && a.fz == b.fz && a.ux == b.ux && a.uy == b.uy &&
         a.uz == b.uz && a.x == b.x && a.y == b.y && a.z == b.z;
}

// The stored pose of a queued draw item, in double.
struct YItemPose {
  double x, y, z;
  double head, pitch, roll;
  double fx, fy, fz;
  double ux, uy, uz;
};

// Loads the eye's camera transform followed by the pose, unless the cache holds the pose.
// Rebuilds the pose's vectors (or derives its angles) first when the caller rule says so.
void view_load_modelview(const YEye* e, YOrientation* o);
// The same for a draw item, without the comparison (the draw queue compares first).
void view_load_item_modelview(const YEye* e, const YItemPose* item);
// The key a draw item stores in the cache.
ViewPoseKey view_item_key(const YItemPose* item);
// Zeroes the cache so the next load is unconditional.
void view_forget_modelview();
// The pose the cache holds.
const ViewPoseKey& view_cached_pose();
// Loads a perspective matrix into the current GL matrix.
void view_perspective_matrix(float fov, float aspect, float znear, float zfar);
// Window width / height as float; 1 when either is 0 or less (no mode set yet).
float view_aspect();
