// Runs a fixed table of calls through a MEX file loaded at run time and
// prints every outcome, so that the output of one platform can be compared
// byte for byte with another's.
//
//   mex_table MEXFILE
//
// On Windows MEXFILE is surnel.mexw64, loaded with LoadLibrary next to the
// stand-in libmx.dll and libmex.dll; on Linux it is the shared object built
// on the stand-in host, loaded with dlopen, whose host calls resolve
// against the stand-in host linked into this program. Counts and angles are
// printed as their 64-bit patterns, error messages as they came, and the
// extension's own standard output (progress lines) lands in the same
// stream in call order. The runner neither formats its results with the C
// library's printf nor builds its scenes with its math functions, so its
// own part of the output cannot depend on them.
//
// Exits with 1 when a call leaves host blocks or arrays behind, changes its
// inputs, ends another way than the table expects, or throws anything but
// the host's error; with 2 when MEXFILE cannot be loaded.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "host/standin_mex.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

using MexFunction = void (*)(int, mxArray*[], int, const mxArray*[]);

void put(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
}

std::string bits(double value) {
  std::uint64_t pattern;
  std::memcpy(&pattern, &value, sizeof pattern);
  static const char kDigits[] = "0123456789abcdef";
  std::string text(16, '0');
  for (int i = 15; i >= 0; --i, pattern >>= 4) text[i] = kDigits[pattern & 0xf];
  return text;
}

// ---- Loading --------------------------------------------------------------

class MexFile {
 public:
  explicit MexFile(const char* path) {
#ifdef _WIN32
    handle_ = LoadLibraryA(path);
#else
    handle_ = dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
  }
  ~MexFile() {
    if (handle_ == nullptr) return;
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(handle_));
#else
    dlclose(handle_);
#endif
  }
  MexFile(const MexFile&) = delete;
  MexFile& operator=(const MexFile&) = delete;

  bool loaded() const { return handle_ != nullptr; }

  void* symbol(const char* name) const {
#ifdef _WIN32
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(handle_), name));
#else
    return dlsym(handle_, name);
#endif
  }

 private:
  void* handle_;
};

// ---- Scenes ---------------------------------------------------------------

// Uniform in [lo, hi) from 53 bits of the generator: exact and the same on
// every platform (unlike the library's distributions).
class Draw {
 public:
  explicit Draw(std::uint32_t seed) : engine_(seed) {}
  double operator()(double lo, double hi) {
    const std::uint64_t a = engine_() >> 5;
    const std::uint64_t b = engine_() >> 6;
    const double unit = static_cast<double>(a * 67108864u + b) / 9007199254740992.0;
    return lo + (hi - lo) * unit;
  }

 private:
  std::mt19937 engine_;
};

using Points = std::vector<double>;  // column-major 3 x n

// The turn by the angle whose cosine is 0.6 and sine 0.8 (about 0.9273):
// fixed literals, not the math library.
constexpr double kCos = 0.6;
constexpr double kSin = 0.8;

Points turned(const Points& p, double c, double s) {
  Points q(p.size());
  for (std::size_t i = 0; i < p.size(); i += 3) {
    q[i] = c * p[i] - s * p[i + 1];
    q[i + 1] = s * p[i] + c * p[i + 1];
    q[i + 2] = p[i + 2];
  }
  return q;
}

Points box(Draw& draw, int n, double half_width, double half_height) {
  Points p;
  for (int i = 0; i < n; ++i) {
    p.push_back(draw(-half_width, half_width));
    p.push_back(draw(-half_width, half_width));
    p.push_back(draw(-half_height, half_height));
  }
  return p;
}

struct Scene {
  Points X;
  Points Y;
};

// X: n points in a flat box. Y: the first inliers points of X turned and
// jittered by up to noise, and outliers fresh points, in shuffled order.
Scene rotated_scene(std::uint32_t seed, int n, int inliers, int outliers, double noise) {
  Draw draw(seed);
  Scene scene;
  scene.X = box(draw, n, 10.0, 1.0);
  Points moved = turned(Points(scene.X.begin(), scene.X.begin() + 3 * inliers), kCos, kSin);
  for (double& v : moved) v += draw(-noise, noise);
  Points extra = box(draw, outliers, 10.0, 1.0);
  moved.insert(moved.end(), extra.begin(), extra.end());
  // Fisher-Yates with the same draws everywhere.
  const int m = inliers + outliers;
  for (int i = m - 1; i > 0; --i) {
    const int j = static_cast<int>(draw(0.0, static_cast<double>(i + 1)));
    for (int k = 0; k < 3; ++k) std::swap(moved[3 * i + k], moved[3 * j + k]);
  }
  scene.Y = moved;
  return scene;
}

// A square grid in the plane z = 0 and the same grid turned by a quarter
// turn (exactly, by swapping coordinates): many points share a distance
// from the axis, and four angles match everything.
Scene grid_scene(int side) {
  Scene scene;
  for (int i = 0; i < side; ++i) {
    for (int j = 0; j < side; ++j) {
      const double x = i - (side - 1) * 0.5;
      const double y = j - (side - 1) * 0.5;
      scene.X.insert(scene.X.end(), {x, y, 0.0});
      scene.Y.insert(scene.Y.end(), {-y, x, 0.0});
    }
  }
  return scene;
}

// Points on the z axis (matched at every angle or at none) and points at
// distance 3 from it.
Scene axis_scene() {
  Scene scene;
  for (int i = 0; i < 5; ++i) scene.X.insert(scene.X.end(), {0.0, 0.0, i * 0.5});
  for (int i = 0; i < 12; ++i) scene.X.insert(scene.X.end(), {i % 2 ? 3.0 : 0.0, 0.0, 0.25 * i});
  scene.Y = turned(scene.X, kCos, kSin);
  scene.Y.insert(scene.Y.end(), {0.0, 0.0, 0.5, 0.0, 0.0, 9.0});
  return scene;
}

// n points on the circle of radius 10 in the plane z = 0, and m more for
// Y, placed by the rational parametrisation of the circle (no math
// library): arcs so narrow and many that the match-list search runs past
// 100,000 iterations and prints progress lines.
Points ring(Draw& draw, int n) {
  Points p;
  for (int i = 0; i < n; ++i) {
    const double t = draw(-1.0, 1.0);
    const double x = 10.0 * (1.0 - t * t) / (1.0 + t * t);
    p.insert(p.end(), {i % 2 ? -x : x, 10.0 * (t + t) / (1.0 + t * t), 0.0});
  }
  return p;
}

Scene ring_scene(std::uint32_t seed, int n, int m) {
  Draw draw(seed);
  Scene scene;
  scene.X = ring(draw, n);
  scene.Y = ring(draw, m);
  return scene;
}

// ---- Arguments ------------------------------------------------------------

mxArray* matrix(const Points& values, std::size_t rows,
                standin::ClassId id = standin::ClassId::Double, bool sparse = false,
                bool complex = false) {
  const std::size_t cols = rows == 0 ? 0 : values.size() / rows;
  mxArray* a = standin::create_array(rows, cols, id, sparse, complex);
  if (!values.empty()) std::memcpy(mxGetPr(a), values.data(), values.size() * sizeof(double));
  return a;
}

mxArray* points(const Points& p) { return matrix(p, 3); }
mxArray* scalar(double v) { return mxCreateDoubleScalar(v); }

struct Params {
  double th;
  double lwbnd;
  double gap;
  double flag;
};

std::vector<mxArray*> call_inputs(const Points& X, const Points& Y, const Params& p) {
  return {points(X), points(Y), scalar(p.th), scalar(p.lwbnd), scalar(p.gap), scalar(p.flag)};
}

// ---- The table ------------------------------------------------------------

enum class Expect { Result, Error, AnyError };

struct Case {
  std::string name;
  int nlhs;
  std::function<std::vector<mxArray*>()> inputs;
  Expect expect;
  std::string message;    // the error expected, for Expect::Error
  double expected_count;  // for Expect::Result, when not negative
};

Case result_case(std::string name, std::function<std::vector<mxArray*>()> inputs,
                 double expected_count = -1.0) {
  return Case{std::move(name), 2, std::move(inputs), Expect::Result, "", expected_count};
}

// The four fixed messages of a wrong call are checked word for word; the
// gateway's further checks of its own only need to end the call with some
// message, which the comparison between platforms still sees.
Case error_case(std::string name, int nlhs, std::function<std::vector<mxArray*>()> inputs,
                const char* message = nullptr) {
  return Case{std::move(name),        nlhs,
              std::move(inputs),      message ? Expect::Error : Expect::AnyError,
              message ? message : "", -1.0};
}

const char kOutputs[] = "Invalid number of output variables. Expected 2 LHS vars.";
const char kInputs[] = "Invalid number of parameters. Expected 6 parameters.";
const char kRows[] = "Invalid input. Expected 3xn matrices";
const char kType[] = "Input argument must be of type double.";
const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

std::vector<Case> build_table() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> table;

  // Valid scenes, both search variants.
  const Scene small = rotated_scene(1, 200, 150, 60, 0.01);
  const Scene medium = rotated_scene(2, 3000, 2000, 1500, 0.02);
  const Scene dense = rotated_scene(3, 400, 400, 0, 0.3);
  const Scene grid = grid_scene(9);
  const Scene axis = axis_scene();
  for (double flag : {0.0, 1.0}) {
    const std::string f = flag == 0.0 ? " flag 0" : " flag 1";
    table.push_back(result_case("rotated n=200 seed 1 th 0.05" + f, [=] {
      return call_inputs(small.X, small.Y, {0.05, 0, 0, flag});
    }));
    table.push_back(result_case("rotated n=3000 seed 2 th 0.08" + f, [=] {
      return call_inputs(medium.X, medium.Y, {0.08, 0, 0, flag});
    }));
    table.push_back(result_case("jittered n=400 seed 3 th 0.2" + f, [=] {
      return call_inputs(dense.X, dense.Y, {0.2, 0, 0, flag});
    }));
    table.push_back(result_case(
        "grid 9x9 quarter turn th 0.25" + f,
        [=] {
          return call_inputs(grid.X, grid.Y, {0.25, 0, 0, flag});
        },
        81));
    table.push_back(result_case("points on the axis th 0.1" + f, [=] {
      return call_inputs(axis.X, axis.Y, {0.1, 0, 0, flag});
    }));
    table.push_back(result_case("rotated n=200 lwbnd 2.9 gap -2.9" + f, [=] {
      return call_inputs(small.X, small.Y, {0.05, 2.9, -2.9, flag});
    }));
    table.push_back(result_case("grid 9x9 gap -1 (exhaustive)" + f, [=] {
      return call_inputs(grid.X, grid.Y, {0.25, 0, -1, flag});
    }));
    table.push_back(result_case("rotated n=200 gap 3" + f, [=] {
      return call_inputs(small.X, small.Y, {0.05, 0, 3, flag});
    }));
    table.push_back(result_case(
        "rotated n=200 lwbnd 1e12 (saturates)" + f,
        [=] {
          return call_inputs(small.X, small.Y, {0.05, 1e12, 0, flag});
        },
        2147483647.0));
    table.push_back(result_case("rotated n=200 lwbnd -1e12 gap 1e12" + f, [=] {
      return call_inputs(small.X, small.Y, {0.05, -1e12, 1e12, flag});
    }));
    table.push_back(result_case("rotated n=200 th 0" + f, [=] {
      return call_inputs(small.X, small.Y, {0.0, 0, 0, flag});
    }));
    table.push_back(result_case(
        "rotated n=200 th -1" + f,
        [=] {
          return call_inputs(small.X, small.Y, {-1.0, 0, 0, flag});
        },
        0));
    table.push_back(result_case(
        "rotated n=200 th 1e6" + f,
        [=] {
          return call_inputs(small.X, small.Y, {1e6, 0, 0, flag});
        },
        200));
    table.push_back(result_case(
        "rotated n=200 th Inf" + f,
        [=] {
          return call_inputs(small.X, small.Y, {inf, 0, 0, flag});
        },
        200));
    table.push_back(result_case("th given as 1x3, first value used" + f, [=] {
      std::vector<mxArray*> in = call_inputs(small.X, small.Y, {0, 0, 0, flag});
      mxDestroyArray(in[2]);
      in[2] = matrix({0.05, 9.0, 9.0}, 1);
      return in;
    }));
    // Empty sets.
    table.push_back(result_case(
        "X 3x0" + f,
        [=] {
          return call_inputs({}, small.Y, {0.05, 0, 0, flag});
        },
        0));
    table.push_back(result_case(
        "Y 3x0" + f,
        [=] {
          return call_inputs(small.X, {}, {0.05, 0, 0, flag});
        },
        0));
    table.push_back(result_case(
        "X and Y 3x0 lwbnd 4" + f,
        [=] {
          return call_inputs({}, {}, {0.05, 4, 0, flag});
        },
        4));
  }
  // The match-list search only: the plain one needs minutes for this scene
  // and prints nothing before 1,000,000 iterations.
  const Scene rings = ring_scene(5, 20000, 20);
  table.push_back(result_case("ring n=20000 m=20 seed 5 th 2e-5 flag 1", [=] {
    return call_inputs(rings.X, rings.Y, {2e-5, 0, 0, 1.0});
  }));
  for (double flag : {-0.0, -1.0, 0.5, nan}) {
    table.push_back(result_case("rotated n=200 flag " + bits(flag), [=] {
      return call_inputs(small.X, small.Y, {0.05, 0, 0, flag});
    }));
  }

  // Error paths, in the order the gateway checks them.
  const Params ok{0.05, 0, 0, 0};
  auto valid = [=] { return call_inputs(small.X, small.Y, ok); };
  auto with = [=](int slot, std::function<mxArray*()> make) {
    return [=] {
      std::vector<mxArray*> in = call_inputs(small.X, small.Y, ok);
      mxDestroyArray(in[slot]);
      in[slot] = make();
      return in;
    };
  };
  auto first_five = [=] {
    std::vector<mxArray*> in = valid();
    mxDestroyArray(in.back());
    in.pop_back();
    return in;
  };
  table.push_back(error_case("nlhs 1 with 5 inputs", 1, first_five, kOutputs));
  table.push_back(error_case("nlhs 0", 0, valid, kOutputs));
  table.push_back(error_case("nlhs 3", 3, valid, kOutputs));
  table.push_back(error_case("5 inputs", 2, first_five, kInputs));
  table.push_back(error_case(
      "7 inputs", 2,
      [=] {
        std::vector<mxArray*> in = valid();
        in.push_back(scalar(1.0));
        return in;
      },
      kInputs));
  table.push_back(error_case("X 2xn", 2, with(0, [=] { return matrix(small.X, 2); }), kRows));
  table.push_back(error_case("X 2xn single", 2,
                             with(0, [=] { return matrix(small.X, 2, standin::ClassId::Single); }),
                             kRows));
  table.push_back(
      error_case("Y 4xn", 2, with(1, [=] { return matrix(Points(40, 1.0), 4); }), kRows));
  table.push_back(error_case(
      "X single", 2, with(0, [=] { return matrix(small.X, 3, standin::ClassId::Single); }), kType));
  table.push_back(error_case(
      "Y single", 2, with(1, [=] { return matrix(small.Y, 3, standin::ClassId::Single); }), kType));
  table.push_back(error_case("X of another class", 2,
                             with(0, [=] { return matrix(small.X, 3, standin::ClassId::Other); }),
                             kType));
  table.push_back(error_case(
      "X sparse", 2, with(0, [=] { return matrix(small.X, 3, standin::ClassId::Double, true); })));
  table.push_back(error_case("Y complex", 2, with(1, [=] {
                               return matrix(small.Y, 3, standin::ClassId::Double, false, true);
                             })));
  table.push_back(error_case("th empty", 2, with(2, [] { return matrix({}, 0); })));
  table.push_back(error_case("th single", 2,
                             with(2, [] { return matrix({0.05}, 1, standin::ClassId::Single); })));
  table.push_back(error_case(
      "lwbnd sparse", 2, with(3, [] { return matrix({0.0}, 1, standin::ClassId::Double, true); })));
  table.push_back(error_case("gap complex", 2, with(4, [] {
                               return matrix({0.0}, 1, standin::ClassId::Double, false, true);
                             })));
  table.push_back(error_case("flag 3x0", 2, with(5, [] { return matrix({}, 3); })));
  table.push_back(error_case("X with NaN", 2, with(0, [=] {
                               Points p = small.X;
                               p[7] = nan;
                               return points(p);
                             })));
  table.push_back(error_case("Y with -Inf", 2, with(1, [=] {
                               Points p = small.Y;
                               p[p.size() - 1] = -inf;
                               return points(p);
                             })));
  table.push_back(error_case("th NaN", 2, with(2, [=] { return scalar(nan); })));
  table.push_back(error_case("lwbnd NaN", 2, with(3, [=] { return scalar(nan); })));
  table.push_back(error_case("gap NaN", 2, with(4, [=] { return scalar(nan); })));
  return table;
}

// ---- Running --------------------------------------------------------------

// Runs one call and prints what it did; false when it broke an expectation.
bool run(MexFunction mex, const Case& c, std::size_t fail_at) {
  std::vector<mxArray*> in = c.inputs();
  std::vector<Points> before;
  for (mxArray* a : in) {
    const double* pr = mxGetPr(a);
    before.emplace_back(pr, pr + mxGetM(a) * mxGetN(a));
  }
  std::vector<const mxArray*> args(in.begin(), in.end());
  mxArray* out[3] = {nullptr, nullptr, nullptr};
  const std::size_t blocks_before = standin::live_blocks();

  put("== " + c.name + (fail_at ? ", host allocation " + std::to_string(fail_at) + " fails" : ""));
  bool ok = true;
  std::string error;
  bool returned = false;
  bool host_error = false;
  standin::fail_malloc_at(fail_at);
  try {
    mex(c.nlhs, out, static_cast<int>(args.size()), args.data());
    returned = true;
  } catch (const standin::HostError& e) {
    host_error = true;
    error = e.what();
  } catch (const std::exception& e) {
    put("unexpected exception: " + std::string(e.what()));
    ok = false;
  } catch (...) {
    put("unexpected exception of unknown type");
    ok = false;
  }
  standin::fail_malloc_at(0);
  std::fflush(stdout);

  if (returned) {
    if (out[0] == nullptr || out[1] == nullptr) {
      put("returned without both outputs");
      ok = false;
    } else {
      const double count = mxGetPr(out[0])[0];
      const double angle = mxGetPr(out[1])[0];
      put("count " + std::to_string(static_cast<long long>(count)) + " bits " + bits(count) +
          "  angle bits " + bits(angle) + " (~" +
          std::to_string(static_cast<long long>(angle * 1e6 + 0.5)) + "e-6 rad)");
      if (fail_at != 0 || c.expect != Expect::Result) {
        put("expected an error");
        ok = false;
      }
      if (c.expected_count >= 0.0 && count != c.expected_count) {
        put("expected count " + std::to_string(static_cast<long long>(c.expected_count)));
        ok = false;
      }
    }
  } else if (host_error) {
    put("error: " + error);
    if (fail_at != 0) {
      if (error != kOutOfMemory) {
        put("expected the error: " + std::string(kOutOfMemory));
        ok = false;
      }
    } else if (c.expect == Expect::Result) {
      put("expected a result");
      ok = false;
    } else if (c.expect == Expect::Error && error != c.message) {
      put("expected the error: " + c.message);
      ok = false;
    } else if (error.empty()) {
      put("expected a message");
      ok = false;
    }
  }

  for (std::size_t i = 0; i < in.size(); ++i) {
    const double* pr = mxGetPr(in[i]);
    if (!before[i].empty() &&
        std::memcmp(pr, before[i].data(), before[i].size() * sizeof(double)) != 0) {
      put("input " + std::to_string(i + 1) + " was changed");
      ok = false;
    }
    mxDestroyArray(in[i]);
  }
  for (mxArray* a : out) mxDestroyArray(a);
  const std::size_t blocks_left = standin::live_blocks() - blocks_before;
  const std::size_t arrays_left = standin::live_arrays();
  if (blocks_left != 0 || arrays_left != 0) {
    put("left behind: " + std::to_string(blocks_left) + " host blocks, " +
        std::to_string(arrays_left) + " arrays");
    ok = false;
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux: no "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 2) {
    std::fputs("usage: mex_table MEXFILE\n", stderr);
    return 2;
  }
  MexFile file(argv[1]);
  if (!file.loaded()) {
    std::fprintf(stderr, "cannot load %s\n", argv[1]);
    return 2;
  }
  const MexFunction mex = reinterpret_cast<MexFunction>(file.symbol("mexFunction"));
  if (mex == nullptr) {
    std::fprintf(stderr, "%s has no mexFunction\n", argv[1]);
    return 2;
  }
  // The code behind the gateway must not be reachable from outside.
  int failures = 0;
  for (const char* hidden : {"_ZN3reg6search6surnelERKNS_8Matrix3XES3_diiRd",
                             "_ZN3reg6search9surnel_mlERKNS_8Matrix3XES3_diiRd", "mxMalloc"}) {
    const bool found = file.symbol(hidden) != nullptr;
    put(std::string("symbol ") + hidden + (found ? " is exported" : " is not exported"));
    if (found) ++failures;
  }

  const std::vector<Case> table = build_table();
  for (const Case& c : table) {
    if (!run(mex, c, 0)) ++failures;
  }

  // Every host allocation of a small call failing in turn: each ends the
  // call with the out-of-memory error and releases everything.
  const Scene tiny = rotated_scene(4, 30, 20, 10, 0.01);
  for (double flag : {0.0, 1.0}) {
    const Case c = result_case("rotated n=30 seed 4 th 0.1 flag " + bits(flag), [=] {
      return call_inputs(tiny.X, tiny.Y, {0.1, 0, 0, flag});
    });
    standin::reset_counters();
    if (!run(mex, c, 0)) ++failures;
    const std::size_t calls = standin::malloc_calls();
    put("host allocations per call: " + std::to_string(calls));
    for (std::size_t k = 1; k <= calls; ++k) {
      if (!run(mex, c, k)) ++failures;
    }
  }

  put(std::to_string(failures) + " broken expectations");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
