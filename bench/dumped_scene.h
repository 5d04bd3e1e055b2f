// A scene as bench/bench_register.m dumps it for the C++ benchmarks, scene
// k of FOLDER: k.txt (a name line, th, the bounds xmin xmax ymin ymax zmin
// zmax), k_A.bin and k_B.bin (3 x n doubles, column-major, as the search
// sees them: thinned, in the band).
#pragma once

#include <cstddef>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "registration/translation_search.h"

namespace bench {

struct DumpedScene {
  std::string name;
  reg::registration::Settings settings;  // th and bounds; resolution th; the rest as default
  std::vector<double> X, Y;
};

inline bool read_cloud(const std::string& path, std::vector<double>& xyz) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const auto bytes = static_cast<std::size_t>(in.tellg());
  xyz.resize(bytes / sizeof(double));
  in.seekg(0);
  in.read(reinterpret_cast<char*>(xyz.data()), static_cast<std::streamsize>(bytes));
  return static_cast<bool>(in);
}

// False when there is no scene k (or its clouds cannot be read: then
// cannot_read is set).
inline bool read_dumped_scene(const std::string& folder, int k, DumpedScene& scene,
                              bool& cannot_read) {
  cannot_read = false;
  const std::string stem = folder + "/" + std::to_string(k);
  std::ifstream about(stem + ".txt");
  if (!about) return false;
  std::getline(about, scene.name);
  scene.settings = reg::registration::Settings{};
  about >> scene.settings.th;
  for (auto& axis : scene.settings.bounds) about >> axis[0] >> axis[1];
  scene.settings.resolution = scene.settings.th;
  if (!read_cloud(stem + "_A.bin", scene.X) || !read_cloud(stem + "_B.bin", scene.Y)) {
    cannot_read = true;
    return false;
  }
  return true;
}

// Calls visit(k, scene) for scenes 1, 2, ... of folder until one is
// missing; false (said on standard error, as tool) when one cannot be read.
template <typename Visit>
bool for_each_dumped_scene(const std::string& folder, const char* tool, Visit visit) {
  for (int k = 1;; ++k) {
    DumpedScene scene;
    bool cannot_read = false;
    if (!read_dumped_scene(folder, k, scene, cannot_read)) {
      if (!cannot_read) return true;
      std::fprintf(stderr, "%s: cannot read scene %d\n", tool, k);
      return false;
    }
    visit(k, scene);
  }
}

}  // namespace bench
