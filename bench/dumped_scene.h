// A scene as bench/bench_register.m dumps it for the C++ benchmarks, scene
// k of FOLDER: k.txt (a name line, th, the bounds xmin xmax ymin ymax zmin
// zmax), k_A.bin and k_B.bin (3 x n doubles, column-major, as the search
// sees them: thinned, in the band).
#pragma once

#include <cstddef>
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

}  // namespace bench
