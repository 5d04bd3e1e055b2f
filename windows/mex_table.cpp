// Runs a fixed table of calls through each of the three MEX files, loaded
// at run time, and prints every outcome, so that the output of one
// platform can be compared byte for byte with another's.
//
//   mex_table SURNEL SURNEL_TRANSLATION SURNEL_REFINE
//
// On Windows the arguments are surnel.mexw64, surnel_translation.mexw64
// and surnel_refine.mexw64, loaded with LoadLibrary next to the stand-in
// libmx.dll and libmex.dll; on Linux they are the shared objects built on
// the stand-in host, loaded with dlopen, whose host calls resolve against
// the stand-in host linked into this program. Every output is printed
// with each element as its 64-bit pattern, error messages as they came,
// and the extensions' own standard output (progress lines) lands in the
// same stream in call order. The runner neither formats its results with
// the C library's printf nor builds its scenes with its math functions, so
// its own part of the output cannot depend on them.
//
// Exits with 1 when a call leaves host blocks or arrays behind, changes its
// inputs, ends another way than the table expects, or throws anything but
// the host's error; with 2 when a MEX file cannot be loaded.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "host/standin_mex.h"
#include "refine_fields.h"
#include "translation_fields.h"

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

constexpr int kMaxOutputs = 16;

const char kOutOfMemory[] = "Out of memory. The point sets are too large for the memory available.";

enum class Expect { Result, Error, AnyError };

// Makes a call's inputs, host arrays that the runner destroys after the call.
using Inputs = std::function<std::vector<mxArray*>()>;

// Names what a call's outputs break, or returns an empty string.
using OutputCheck = std::function<std::string(mxArray* const* out)>;

struct Case {
  std::string name;
  int nlhs;
  Inputs inputs;
  Expect expect;
  std::string message;  // the error expected, for Expect::Error
  OutputCheck check;    // for Expect::Result, when set
  // For Expect::Result: an earlier case whose outputs must print the same.
  std::string same_as;
};

// One MEX file's calls, and how its outputs are printed.
struct Table {
  std::string mex;
  std::function<std::string(mxArray* const* out, int made)> print;
  std::vector<Case> cases;
};

double value(const mxArray* a, std::size_t i = 0) { return mxGetPr(a)[i]; }

OutputCheck first_is(double expected) {
  return [=](mxArray* const* out) {
    return value(out[0]) == expected
               ? std::string()
               : "expected output 1 to be " + std::to_string(static_cast<long long>(expected));
  };
}

Case result_case(std::string name, Inputs inputs, double expected_count = -1.0) {
  return Case{std::move(name),
              2,
              std::move(inputs),
              Expect::Result,
              "",
              expected_count >= 0.0 ? first_is(expected_count) : OutputCheck(),
              ""};
}

// A call of any number of outputs, its outputs checked by check and, when
// same_as names an earlier case, printed as that case's were.
Case outputs_case(std::string name, int nlhs, Inputs inputs, OutputCheck check = {},
                  std::string same_as = "") {
  return Case{std::move(name),   nlhs, std::move(inputs), Expect::Result, "", std::move(check),
              std::move(same_as)};
}

// The four fixed messages of a wrong call are checked word for word; the
// gateway's further checks of its own only need to end the call with some
// message, which the comparison between platforms still sees.
Case error_case(std::string name, int nlhs, Inputs inputs, const char* message = nullptr) {
  return Case{std::move(name),
              nlhs,
              std::move(inputs),
              message ? Expect::Error : Expect::AnyError,
              message ? message : "",
              {},
              ""};
}

// Replaces the input in slot with what make returns.
Inputs replaced(Inputs inputs, std::size_t slot, std::function<mxArray*()> make) {
  return [=] {
    std::vector<mxArray*> in = inputs();
    mxDestroyArray(in[slot]);
    in[slot] = make();
    return in;
  };
}

// Drops the last input, or adds one more.
Inputs one_fewer(Inputs inputs) {
  return [=] {
    std::vector<mxArray*> in = inputs();
    mxDestroyArray(in.back());
    in.pop_back();
    return in;
  };
}
Inputs one_more(Inputs inputs) {
  return [=] {
    std::vector<mxArray*> in = inputs();
    in.push_back(scalar(1.0));
    return in;
  };
}

// " (=N)" for a whole number of up to 2^53, else nothing: the bits say it
// all, this is for the reader.
std::string whole(double v) {
  if (!(v > -9007199254740992.0 && v < 9007199254740992.0)) return "";
  const auto n = static_cast<long long>(v);
  return static_cast<double>(n) == v ? " (=" + std::to_string(n) + ")" : "";
}

// One array after its label: its size and each element's bits, or a
// vector of more than three zeros and ones (a mask) as a string of 0 and
// 1; a 1 x 1 struct as its fields, each on a line of its own, indented,
// but for those named in untimed (seconds), of which only the names.
std::string print_array(const std::string& label, const mxArray* a, const std::string& indent,
                        const std::vector<std::string>& untimed = {}) {
  std::string text =
      indent + label + " " + std::to_string(mxGetM(a)) + "x" + std::to_string(mxGetN(a)) + ":";
  if (mxIsStruct(a)) {
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
      const std::string name = mxGetFieldNameByNumber(a, f);
      const mxArray* field = mxGetField(a, 0, name.c_str());
      bool timed = true;
      for (const std::string& u : untimed) timed = timed && u != name;
      if (!timed || field == nullptr) {
        text += "\n" + indent + "  " + name + (field == nullptr ? " unset" : " (seconds)");
      } else {
        text += "\n" + print_array(name, field, indent + "  ", untimed);
      }
    }
    return text;
  }
  const std::size_t count = mxGetM(a) * mxGetN(a);
  bool mask = count > 3;
  for (std::size_t i = 0; i < count && mask; ++i) {
    mask = bits(value(a, i)) == bits(0.0) || bits(value(a, i)) == bits(1.0);
  }
  if (mask) {
    text += " ";
    for (std::size_t i = 0; i < count; ++i) text += value(a, i) == 1.0 ? '1' : '0';
  } else {
    for (std::size_t i = 0; i < count; ++i) text += " " + bits(value(a, i)) + whole(value(a, i));
  }
  return text;
}

// Every output on a line of its own (see print_array).
std::string print_outputs_but(mxArray* const* out, int made,
                              const std::vector<std::string>& untimed) {
  std::string text;
  for (int k = 0; k < made; ++k) {
    if (k > 0) text += "\n";
    text += print_array("out " + std::to_string(k + 1), out[k], "", untimed);
  }
  return text;
}

std::string print_outputs(mxArray* const* out, int made) {
  return print_outputs_but(out, made, {});
}

// Every number an input holds, a struct's values in field order: what the
// call must leave as it found it.
Points contents(const mxArray* a) {
  Points out;
  if (mxIsStruct(a)) {
    for (int f = 0; f < mxGetNumberOfFields(a); ++f) {
      const mxArray* field = mxGetField(a, 0, mxGetFieldNameByNumber(a, f));
      if (field == nullptr) continue;
      const Points inner = contents(field);
      out.insert(out.end(), inner.begin(), inner.end());
    }
    return out;
  }
  const double* pr = mxGetPr(a);
  if (pr != nullptr) out.assign(pr, pr + mxGetM(a) * mxGetN(a));
  return out;
}

// ---- surnel ---------------------------------------------------------------

const char kOutputs[] = "Invalid number of output variables. Expected 2 LHS vars.";
const char kInputs[] = "Invalid number of parameters. Expected 6 parameters.";
const char kRows[] = "Invalid input. Expected 3xn matrices";
const char kType[] = "Input argument must be of type double.";

// The count and the angle, as bits and for the reader.
std::string print_surnel(mxArray* const* out, int) {
  const double count = value(out[0]);
  const double angle = value(out[1]);
  return "count " + std::to_string(static_cast<long long>(count)) + " bits " + bits(count) +
         "  angle bits " + bits(angle) + " (~" +
         std::to_string(static_cast<long long>(angle * 1e6 + 0.5)) + "e-6 rad)";
}

Table surnel_table() {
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
  return Table{"surnel", print_surnel, table};
}

// ---- surnel_translation ---------------------------------------------------

struct Search {
  double th;
  Points bounds;  // 3 x 2, [min max] per axis
  double resolution;
  double gap;
  double threads;
};

using Fields = std::vector<std::pair<std::string, mxArray*>>;

// A settings record of the given fields, in the order of names (a
// gateway's list of them, count long), then foreign (a field no gateway
// knows) when it is among them; any other name is a fault of the table
// (it aborts). Takes over the values.
constexpr char kForeign[] = "Bounds";
mxArray* settings_record(const char* const* list, int count, const Fields& values) {
  std::vector<const char*> names;
  for (int k = 0; k < count; ++k) {
    for (const auto& v : values) {
      if (v.first == list[k]) names.push_back(list[k]);
    }
  }
  for (const auto& v : values) {
    if (v.first == kForeign) names.push_back(kForeign);
  }
  if (names.size() != values.size()) {
    std::fputs("mex_table: a settings field that the gateway does not know\n", stderr);
    std::abort();
  }
  mxArray* record = mxCreateStructMatrix(1, 1, static_cast<int>(names.size()), names.data());
  for (const auto& v : values) mxSetField(record, 0, v.first.c_str(), v.second);
  return record;
}

mxArray* translation_record(const Fields& values) {
  return settings_record(reg::registration::kSettingFields, reg::registration::kSettingFieldCount,
                         values);
}

// fields with the value of name replaced by what make returns (added when
// it is not there), or, with make null, left out.
Fields replaced_field(Fields fields, const std::string& name,
                      const std::function<mxArray*()>& make) {
  for (auto it = fields.begin(); it != fields.end(); ++it) {
    if (it->first != name) continue;
    mxDestroyArray(it->second);
    if (make) {
      it->second = make();
    } else {
      fields.erase(it);
    }
    return fields;
  }
  if (make) fields.emplace_back(name, make());
  return fields;
}

std::vector<std::pair<std::string, mxArray*>> search_fields(const Search& p) {
  return {{"th", scalar(p.th)},
          {"TranslationBounds", matrix(p.bounds, 3)},
          {"Resolution", scalar(p.resolution)},
          {"Gap", scalar(p.gap)},
          {"Threads", scalar(p.threads)},
          {"TimeLimit", scalar(std::numeric_limits<double>::infinity())},
          {"Verbose", scalar(0.0)}};
}

std::vector<mxArray*> search_inputs(const Scene& s, const Search& p) {
  return {points(s.X), points(s.Y), translation_record(search_fields(p))};
}

// The inputs of search with one field's value replaced (or added), or,
// with make null, left out.
Inputs search_with(const Scene& s, const Search& p, const std::string& field,
                   std::function<mxArray*()> make) {
  return [=] {
    return std::vector<mxArray*>{points(s.X), points(s.Y),
                                 translation_record(replaced_field(search_fields(p), field, make))};
  };
}

// A rotated scene with every point of Y moved by t as well.
Scene moved_scene(std::uint32_t seed, int n, int inliers, int outliers, double noise,
                  const double (&t)[3]) {
  Scene scene = rotated_scene(seed, n, inliers, outliers, noise);
  for (std::size_t i = 0; i < scene.Y.size(); ++i) scene.Y[i] += t[i % 3];
  return scene;
}

// The planted pose lies within the bounds and matches the inliers (their
// jitter is below th), and no pose there matches more than the
// certificate, so the certificate is at least that many; the count (scored
// at box centres) is at most the certificate; the search ran to its end.
OutputCheck bounded_by_planted(int inliers) {
  return [=](mxArray* const* out) {
    std::string broken;
    const double certificate = value(mxGetField(out[3], 0, "certificate"));
    if (certificate < inliers) broken += " certificate below " + std::to_string(inliers) + ";";
    if (value(out[0]) > certificate) broken += " count above the certificate;";
    if (value(mxGetField(out[3], 0, "stopped")) != 0.0) broken += " stopped early;";
    return broken.empty() ? broken : "expected:" + broken;
  };
}

// As print_outputs, but the angle (output 2) to 1e-9 rad, its bits on a
// line of their own marked "~ ". The angle is the middle of an arc whose
// ends come from acos of the law of cosines, which near 1 magnifies a
// last-bit difference of the radii (hypot) some hundredfold; msvcrt's
// hypot (Wine's, here) and glibc's differ in the last bit for about one
// argument in eight. With one hypot on both sides the angle's bits match
// too. Everything else is printed bit for bit.
// info.work holds seconds: only its fields' names are printed.
std::string print_search(mxArray* const* out, int made) {
  std::string text = print_outputs_but(out, made, {"work"});
  if (made < 2) return text;
  const std::string line = "\nout 2 1x1: ";
  const std::size_t at = text.find(line);
  const std::size_t end = text.find('\n', at + 1);
  const std::string angle_bits = text.substr(at + line.size(), end - at - line.size());
  const double angle = value(out[1]);
  text.replace(at + line.size(), end - at - line.size(),
               "to 1e-9 rad " + std::to_string(static_cast<long long>(angle * 1e9 + 0.5)));
  return text + "\n~ out 2 bits " + angle_bits;
}

Table translation_table() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> table;

  const Scene moved = moved_scene(6, 60, 45, 15, 0.01, {1.25, -0.75, 0.25});
  const Points box3{-2, -2, -0.5, 2, 2, 0.5};
  const Scene level = moved_scene(7, 80, 50, 30, 0.01, {-0.5, 1.0, 0.0});
  const Points box2{-1.5, -1.5, 0, 1.5, 1.5, 0};
  auto call = [](const Scene& s, const Search& p) { return [=] { return search_inputs(s, p); }; };

  // Each search on one worker thread, then on several: the same outputs.
  auto over_threads = [&](const std::string& name, const Scene& scene, Search search,
                          const OutputCheck& check, std::initializer_list<int> threads) {
    const std::string first = name + " threads 1";
    search.threads = 1;
    table.push_back(outputs_case(first, 4, call(scene, search), check));
    for (int k : threads) {
      search.threads = k;
      table.push_back(outputs_case(name + " threads " + std::to_string(k), 4, call(scene, search),
                                   check, first));
    }
  };
  over_threads("moved n=60 seed 6 th 0.05 res 0.2 gap 0", moved, {0.05, box3, 0.2, 0, 1},
               bounded_by_planted(45), {4});
  over_threads("moved n=60 seed 6 th 0.05 res 0.2 gap 5", moved, {0.05, box3, 0.2, 5, 1},
               bounded_by_planted(45), {3});
  over_threads("level n=80 seed 7 th 0.1 res 0.1, z bounds [0 0]", level, {0.1, box2, 0.1, 0, 1},
               bounded_by_planted(50), {2, 7});
  table.push_back(outputs_case("nlhs 0: the count alone", 0, call(moved, {0.05, box3, 0.2, 0, 2})));
  table.push_back(outputs_case("nlhs 3", 3, call(moved, {0.05, box3, 0.2, 0, 2})));
  table.push_back(
      outputs_case("X 3x0", 4, call(Scene{{}, moved.Y}, {0.05, box3, 0.2, 0, 2}), first_is(0)));
  table.push_back(
      outputs_case("Y 3x0", 4, call(Scene{moved.X, {}}, {0.05, box3, 0.2, 0, 2}), first_is(0)));
  table.push_back(outputs_case("with a runner-up 0.5 or 10 degrees away", 4,
                               search_with(moved, {0.05, box3, 0.2, 0, 2}, "RunnerUp", [] {
                                 return matrix({0.5, 10.0}, 1);
                               })));
  table.push_back(outputs_case("th and the bounds alone: the defaults", 4, [=] {
    return std::vector<mxArray*>{
        points(moved.X), points(moved.Y),
        translation_record({{"th", scalar(0.05)}, {"TranslationBounds", matrix(box3, 3)}})};
  }));

  // Error paths, in the order the gateway checks them.
  const Search good{0.05, box3, 0.2, 0, 1};
  const auto valid = call(moved, good);
  auto with = [=](std::size_t slot, std::function<mxArray*()> make) {
    return replaced(valid, slot, std::move(make));
  };
  auto field = [=](const std::string& name, std::function<mxArray*()> make) {
    return search_with(moved, good, name, std::move(make));
  };
  auto error = [&](std::string name, int nlhs, Inputs inputs, const std::string& message) {
    table.push_back(Case{std::move(name), nlhs, std::move(inputs), Expect::Error, message, {}, ""});
  };
  // The gateway's own messages name it; the fields' are those of the
  // options they come from.
  const std::string own = "surnel_translation: ";
  const std::string inputs =
      own +
      "expected X, Y and SETTINGS (SETTINGS alone checks it; no inputs give the pose an "
      "interrupted call kept).";
  const std::string rows = own + "X and Y must be 3 x n matrices, one point per column.";
  const std::string type = own + "X and Y must be real, full double matrices.";
  const std::string finite = own + "point coordinates must be finite (no NaN or Inf).";
  const std::string th = own + "th must be a real double scalar, positive and finite.";
  const std::string bounds =
      "'TranslationBounds' must be a real 3 x 2 matrix, one [min max] row per axis x, y, z; it is ";
  const std::string resolution =
      "'Resolution' must be a positive, finite, real scalar: how far a translation may lie from "
      "the centre of the smallest box searched (th is a good start).";
  const std::string gap =
      "Gap must be a whole number of points from 0 to 2147483647, as a real scalar.";
  const std::string threads =
      "'Threads' must be a whole number from 1 to 1024: the worker threads of the search.";
  const std::string time_limit =
      "'TimeLimit' must be a real scalar >= 0, in seconds (Inf, the default, for none): the "
      "search stops then and returns the best pose found so far.";
  const std::string verbose = own + "Verbose must be 0, 1, 2 or 3.";
  const std::string runner_up =
      "'RunnerUp' must be [distance degrees]: a distance >= 0 in the unit of the points and a "
      "turn from 0 up to 180 degrees, e.g. [1 5].";
  error("2 inputs", 4, one_fewer(valid), inputs);
  error("4 inputs", 1, one_more(valid), inputs);
  error("nlhs 5", 5, valid, own + "at most 4 outputs (count, angle, t, info).");
  error(
      "SETTINGS alone, nlhs 1", 1,
      [=] { return std::vector<mxArray*>{translation_record(search_fields(good))}; },
      own + "SETTINGS alone is only checked; it gives no outputs.");
  error("SETTINGS a scalar", 1, with(2, [] { return scalar(1.0); }),
        own +
            "SETTINGS must be a 1 x 1 struct with the fields th, TranslationBounds, Resolution, "
            "Gap, Threads, TimeLimit, Verbose, RunnerUp.");
  error("X 2xn", 1, with(0, [=] { return matrix(moved.X, 2); }), rows);
  error("Y 4xn", 1, with(1, [] { return matrix(Points(40, 1.0), 4); }), rows);
  error("X 3x2x2", 1,
        with(0,
             [] {
               const std::size_t dims[3] = {3, 2, 2};
               return standin::create_nd_array(dims, 3);
             }),
        rows);
  error("X single", 1, with(0, [=] { return matrix(moved.X, 3, standin::ClassId::Single); }), type);
  error("X sparse", 1, with(0, [=] { return matrix(moved.X, 3, standin::ClassId::Double, true); }),
        type);
  error("Y complex", 1,
        with(1, [=] { return matrix(moved.Y, 3, standin::ClassId::Double, false, true); }), type);
  error("X with NaN", 1,
        with(0,
             [=] {
               Points p = moved.X;
               p[4] = nan;
               return points(p);
             }),
        finite);
  error("Y with Inf", 1,
        with(1,
             [=] {
               Points p = moved.Y;
               p[p.size() - 1] = inf;
               return points(p);
             }),
        finite);
  error("th 0", 1, field("th", [] { return scalar(0.0); }), th);
  error("th NaN", 1, field("th", [=] { return scalar(nan); }), th);
  error("th Inf", 1, field("th", [=] { return scalar(inf); }), th);
  error("th 1x2", 1, field("th", [] { return matrix({0.05, 0.05}, 1); }), th);
  error("th left out", 1, field("th", nullptr),
        own + "SETTINGS lacks the field th, the distance threshold.");
  error("a field it does not know", 1, field(kForeign, [] { return scalar(1.0); }),
        own +
            "SETTINGS has a field 'Bounds' it does not know; its fields are th, "
            "TranslationBounds, Resolution, Gap, Threads, TimeLimit, Verbose, RunnerUp.");
  error("bounds left out", 1, field("TranslationBounds", nullptr),
        "Give the translations to search, e.g. 'TranslationBounds', [-5 5; -5 5; -0.5 0.5] ([min "
        "max] per axis x, y, z, in the unit of the points).");
  error("bounds 2x3", 1, field("TranslationBounds", [=] { return matrix(box3, 2); }),
        bounds + "a 2 x 3 double array.");
  error("bounds single", 1,
        field("TranslationBounds", [=] { return matrix(box3, 3, standin::ClassId::Single); }),
        bounds + "a 3 x 2 single array.");
  error("bounds with NaN", 1,
        field("TranslationBounds",
              [=] {
                Points b = box3;
                b[4] = nan;
                return matrix(b, 3);
              }),
        "'TranslationBounds' must be finite: bound every axis (a row [v v] fixes it at v).");
  error("bounds min > max", 1,
        field("TranslationBounds",
              [] {
                return matrix({-2, 2, 0, 2, -2, 0}, 3);
              }),
        "Each row of 'TranslationBounds' is [min max] with min <= max; row 2 is not.");
  error("bounds width overflows", 1,
        field("TranslationBounds",
              [] {
                return matrix({-1e308, 0, 0, 1e308, 0, 0}, 3);
              }),
        "'TranslationBounds' must be finite: bound every axis (a row [v v] fixes it at v).");
  error("resolution 0", 1, field("Resolution", [] { return scalar(0.0); }), resolution);
  error("resolution NaN", 1, field("Resolution", [=] { return scalar(nan); }), resolution);
  error("resolution 1e-12", 1, field("Resolution", [] { return scalar(1e-12); }),
        "'Resolution' 1e-12 is too fine for bounds 4 wide (over 2^30 cells along an axis): give a "
        "coarser Resolution or tighter bounds.");
  error("gap -1", 1, field("Gap", [] { return scalar(-1.0); }), gap);
  error("gap 0.5", 1, field("Gap", [] { return scalar(0.5); }), gap);
  error("gap NaN", 1, field("Gap", [=] { return scalar(nan); }), gap);
  error("threads 0", 1, field("Threads", [] { return scalar(0.0); }), threads);
  error("threads 1025", 1, field("Threads", [] { return scalar(1025.0); }), threads);
  error("threads 2.5", 1, field("Threads", [] { return scalar(2.5); }), threads);
  error("threads NaN", 1, field("Threads", [=] { return scalar(nan); }), threads);
  error("time_limit -1", 1, field("TimeLimit", [] { return scalar(-1.0); }), time_limit);
  error("time_limit NaN", 1, field("TimeLimit", [=] { return scalar(nan); }), time_limit);
  error("verbose 4", 1, field("Verbose", [] { return scalar(4.0); }), verbose);
  error("verbose NaN", 1, field("Verbose", [=] { return scalar(nan); }), verbose);
  error("verbose empty", 1, field("Verbose", [] { return matrix({}, 0); }), verbose);
  error("runner-up a scalar", 1, field("RunnerUp", [] { return scalar(1.0); }), runner_up);
  error("runner-up 180 degrees", 1,
        field("RunnerUp",
              [] {
                return matrix({1.0, 180.0}, 1);
              }),
        runner_up);
  return Table{"surnel_translation", print_search, table};
}

// ---- surnel_refine --------------------------------------------------------

struct Start {
  double th;
  double angle;
  Points t;
  double refine;
  double hold;  // one flag for the three axes of t
};

Fields refine_fields(const Start& p) {
  return {{"th", scalar(p.th)}, {"refine", scalar(p.refine)}, {"hold", scalar(p.hold)}};
}

mxArray* refine_record(const Fields& values) {
  return settings_record(reg::refine::kSettingFields, reg::refine::kSettingFieldCount, values);
}

std::vector<mxArray*> refine_inputs(const Scene& s, const Start& p) {
  return {points(s.X), points(s.Y), scalar(p.angle), matrix(p.t, 3),
          refine_record(refine_fields(p))};
}

// The inputs of start with one field of the record replaced (added, or
// with make null left out).
Inputs refine_with(const Scene& s, const Start& p, const std::string& field,
                   std::function<mxArray*()> make) {
  return [=] {
    return std::vector<mxArray*>{points(s.X), points(s.Y), scalar(p.angle), matrix(p.t, 3),
                                 refine_record(replaced_field(refine_fields(p), field, make))};
  };
}

// The points of X matched (output 3) number at least inliers.
OutputCheck matches_at_least(int inliers) {
  return [=](mxArray* const* out) {
    double matched = 0.0;
    for (std::size_t i = 0; i < mxGetN(out[2]); ++i) matched += value(out[2], i);
    return matched >= inliers ? std::string()
                              : "expected at least " + std::to_string(inliers) + " matched";
  };
}

// Without refinement the pose is the start's (its angle in [0, 2 pi)).
OutputCheck kept_start(double angle, const Points& t) {
  return [=](mxArray* const* out) {
    bool same = value(out[0]) == angle && value(out[4]) == 0.0;
    for (int k = 0; k < 3; ++k) same = same && value(out[1], k) == t[k];
    return same ? std::string() : "expected the start pose and no iterations";
  };
}

Table refine_table() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  std::vector<Case> table;

  const Scene moved = moved_scene(8, 80, 60, 20, 0.005, {0.5, -1.0, 0.125});
  const Points nearby{0.51, -1.01, 0.125};
  const Points exact{0.5, -1.0, 0.125};
  auto call = [](const Scene& s, const Start& p) { return [=] { return refine_inputs(s, p); }; };

  table.push_back(outputs_case("moved n=80 seed 8 th 0.05 from nearby, refined", 5,
                               call(moved, {0.05, 0.93, nearby, 1, 0}), matches_at_least(60)));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.05 from nearby, yaw only", 5,
                               call(moved, {0.05, 0.93, exact, 1, 1})));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.05 from nearby, z held", 5,
                               refine_with(moved, {0.05, 0.93, nearby, 1, 0}, "hold", [] {
                                 return matrix({0.0, 0.0, 1.0}, 1);
                               })));
  table.push_back(outputs_case(
      "th alone: refine 1, nothing held", 5,
      [=] {
        return std::vector<mxArray*>{points(moved.X), points(moved.Y), scalar(0.93),
                                     matrix(nearby, 3), refine_record({{"th", scalar(0.05)}})};
      },
      {}, "moved n=80 seed 8 th 0.05 from nearby, refined"));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.05 from nearby, not refined", 5,
                               call(moved, {0.05, 0.93, nearby, 0, 0}), kept_start(0.93, nearby)));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.05, angle -5.35 not refined", 5,
                               call(moved, {0.05, -5.35, exact, 0, 0})));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.3 from far, refined", 5,
                               call(moved, {0.3, 0.8, {0.3, -0.8, 0.0}, 1, 0})));
  table.push_back(outputs_case("moved n=80 seed 8 th 0.3 from far, the whole rotation", 7,
                               call(moved, {0.3, 0.8, {0.3, -0.8, 0.0}, 2, 0})));
  table.push_back(outputs_case("the whole rotation with the fit at the start, threads 3", 9,
                               refine_with(moved, {0.3, 0.8, {0.3, -0.8, 0.0}, 2, 0}, "threads",
                                           [] { return scalar(3.0); })));
  table.push_back(outputs_case(
      "threads 1: as by default", 5,
      refine_with(moved, {0.05, 0.93, nearby, 1, 0}, "threads", [] { return scalar(1.0); }), {},
      "moved n=80 seed 8 th 0.05 from nearby, refined"));
  table.push_back(
      outputs_case("nlhs 0: the angle alone", 0, call(moved, {0.05, 0.93, nearby, 1, 0})));
  table.push_back(outputs_case("nlhs 2", 2, call(moved, {0.05, 0.93, nearby, 1, 0})));
  table.push_back(outputs_case("X 3x0", 5, call(Scene{{}, moved.Y}, {0.05, 0.93, nearby, 1, 0})));
  table.push_back(outputs_case("Y 3x0", 5, call(Scene{moved.X, {}}, {0.05, 0.93, nearby, 1, 0})));

  // Error paths, in the order the gateway checks them.
  const Start good{0.05, 0.93, nearby, 1, 0};
  const auto valid = call(moved, good);
  auto with = [=](std::size_t slot, std::function<mxArray*()> make) {
    return replaced(valid, slot, std::move(make));
  };
  auto field = [=](const std::string& name, std::function<mxArray*()> make) {
    return refine_with(moved, good, name, std::move(make));
  };
  auto error = [&](std::string name, int nlhs, Inputs inputs, const std::string& message) {
    table.push_back(Case{std::move(name), nlhs, std::move(inputs), Expect::Error, message, {}, ""});
  };
  const std::string rows = "Invalid input. Expected 3xn matrices";
  const std::string type = "Input argument must be of type double.";
  const std::string full = "Invalid input. Expected real, full (not sparse) 3xn matrices.";
  const std::string finite = "Invalid input. Point coordinates must be finite (no NaN or Inf).";
  const std::string th =
      "Invalid input. The threshold th must be a real, positive, finite double scalar.";
  const std::string angle =
      "Invalid input. The start must be a real, finite double scalar (an angle in radians) or a "
      "3 x 3 rotation matrix.";
  const std::string t = "Invalid input. The translation t must be 3 real, finite doubles.";
  const std::string refine =
      "Invalid input. refine must be a real double scalar: 0 (none), 1 (the yaw and t) or 2 (the "
      "whole rotation and t).";
  const std::string hold =
      "Invalid input. hold must be 1 or 3 real doubles (0 or 1): the axes of t kept as given.";
  const std::string threads =
      "Invalid input. threads must be a whole number from 1 to 1024: the threads of the "
      "nearest-point queries.";
  error("nlhs 10", 10, valid, "Invalid number of output variables. Expected at most 9 LHS vars.");
  error("4 inputs", 5, one_fewer(valid), "Invalid number of parameters. Expected 5 parameters.");
  error("6 inputs", 5, one_more(valid), "Invalid number of parameters. Expected 5 parameters.");
  error("X 2xn", 5, with(0, [=] { return matrix(moved.X, 2); }), rows);
  error("Y 3x2x2", 5,
        with(1,
             [] {
               const std::size_t dims[3] = {3, 2, 2};
               return standin::create_nd_array(dims, 3);
             }),
        rows);
  error("X single", 5, with(0, [=] { return matrix(moved.X, 3, standin::ClassId::Single); }), type);
  error("Y sparse", 5, with(1, [=] { return matrix(moved.Y, 3, standin::ClassId::Double, true); }),
        full);
  error("X complex", 5,
        with(0, [=] { return matrix(moved.X, 3, standin::ClassId::Double, false, true); }), full);
  error("X with NaN", 5,
        with(0,
             [=] {
               Points p = moved.X;
               p[5] = nan;
               return points(p);
             }),
        finite);
  error("Y with -Inf", 5,
        with(1,
             [=] {
               Points p = moved.Y;
               p[0] = -inf;
               return points(p);
             }),
        finite);
  error("angle NaN", 5, with(2, [=] { return scalar(nan); }), angle);
  error("angle Inf", 5, with(2, [=] { return scalar(inf); }), angle);
  error("angle complex", 5,
        with(2, [] { return matrix({0.93}, 1, standin::ClassId::Double, false, true); }), angle);
  error("t of 2", 5, with(3, [] { return matrix({0.5, -1.0}, 2); }), t);
  error("t with NaN", 5, with(3, [=] { return matrix({0.5, nan, 0.0}, 3); }), t);
  error("t single", 5, with(3, [=] { return matrix(nearby, 3, standin::ClassId::Single); }), t);
  error("start a reflection", 5,
        with(2,
             [] {
               return matrix({1.0, 0.0, 0.0, 0.0, 1.0, 0.0, 0.0, 0.0, -1.0}, 3);
             }),
        angle);
  error("SETTINGS a scalar", 5, with(4, [] { return scalar(1.0); }),
        "Invalid input. SETTINGS must be a 1 x 1 struct with the fields th, refine, hold, "
        "threads.");
  error("a field it does not know", 5, field(kForeign, [] { return scalar(1.0); }),
        "Invalid input. SETTINGS has a field 'Bounds' it does not know; its fields are th, refine, "
        "hold, threads.");
  error("th left out", 5, field("th", nullptr),
        "Invalid input. SETTINGS lacks the field th, the distance threshold.");
  error("th 0", 5, field("th", [] { return scalar(0.0); }), th);
  error("th NaN", 5, field("th", [=] { return scalar(nan); }), th);
  error("th Inf", 5, field("th", [=] { return scalar(inf); }), th);
  error("th 1x2", 5, field("th", [] { return matrix({0.05, 0.05}, 1); }), th);
  error("refine NaN", 5, field("refine", [=] { return scalar(nan); }), refine);
  error("refine 1x2", 5, field("refine", [] { return matrix({1.0, 1.0}, 1); }), refine);
  error("refine 3", 5, field("refine", [] { return scalar(3.0); }), refine);
  error("hold NaN", 5, field("hold", [=] { return scalar(nan); }), hold);
  error("hold 1x2", 5, field("hold", [] { return matrix({1.0, 0.0}, 1); }), hold);
  error("hold sparse", 5,
        field("hold", [] { return matrix({0.0}, 1, standin::ClassId::Double, true); }), hold);
  error("threads 0", 5, field("threads", [] { return scalar(0.0); }), threads);
  error("threads 2.5", 5, field("threads", [] { return scalar(2.5); }), threads);
  return Table{"surnel_refine", print_outputs, table};
}

// ---- Running --------------------------------------------------------------

// Runs one call and prints what it did; false when it broke an expectation.
// printed holds the outputs of the cases run so far, by name.
bool run(MexFunction mex, const Table& table, const Case& c, std::size_t fail_at,
         std::map<std::string, std::string>& printed) {
  std::vector<mxArray*> in = c.inputs();
  std::vector<Points> before;
  for (mxArray* a : in) before.push_back(contents(a));
  std::vector<const mxArray*> args(in.begin(), in.end());
  mxArray* out[kMaxOutputs] = {};
  const std::size_t blocks_before = standin::live_blocks();

  put("== " + table.mex + ": " + c.name +
      (fail_at ? ", host allocation " + std::to_string(fail_at) + " fails" : ""));
  bool ok = true;
  std::string error;
  std::string identifier;
  bool returned = false;
  bool host_error = false;
  standin::fail_malloc_at(fail_at);
  try {
    mex(c.nlhs, out, static_cast<int>(args.size()), args.data());
    returned = true;
  } catch (const standin::HostError& e) {
    host_error = true;
    error = e.what();
    identifier = e.identifier();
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
    // The first output always (it becomes ans), and exactly those asked for.
    const int made = c.nlhs < 1 ? 1 : c.nlhs;
    bool complete = true;
    for (int k = 0; k < kMaxOutputs; ++k) complete = complete && (out[k] != nullptr) == (k < made);
    if (!complete) {
      put("returned other outputs than the " + std::to_string(made) + " asked for");
      ok = false;
    } else {
      const std::string text = table.print(out, made);
      put(text);
      if (fail_at != 0 || c.expect != Expect::Result) {
        put("expected an error");
        ok = false;
      }
      const std::string broken = c.check ? c.check(out) : std::string();
      if (!broken.empty()) {
        put(broken);
        ok = false;
      }
      if (!c.same_as.empty() && printed[c.same_as] != text) {
        put("expected the outputs of: " + c.same_as);
        ok = false;
      }
      if (fail_at == 0) printed[c.name] = text;
    }
  } else if (host_error) {
    put("error: " + error);
    if (!identifier.empty()) put("identifier: " + identifier);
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
    const Points after = contents(in[i]);
    if (!before[i].empty() &&
        std::memcmp(after.data(), before[i].data(), before[i].size() * sizeof(double)) != 0) {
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

// Runs c, then again with each of its host allocations failing in turn:
// each such call ends with the out-of-memory error and releases everything.
int run_failing_allocations(MexFunction mex, const Table& table, const Case& c,
                            std::map<std::string, std::string>& printed) {
  int failures = 0;
  standin::reset_counters();
  if (!run(mex, table, c, 0, printed)) ++failures;
  const std::size_t calls = standin::malloc_calls();
  put("host allocations per call: " + std::to_string(calls));
  for (std::size_t k = 1; k <= calls; ++k) {
    if (!run(mex, table, c, k, printed)) ++failures;
  }
  return failures;
}

}  // namespace

int main(int argc, char** argv) {
#ifdef _WIN32
  // The same bytes as on Linux: no "\r\n" for "\n".
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  if (argc != 4) {
    std::fputs("usage: mex_table SURNEL SURNEL_TRANSLATION SURNEL_REFINE\n", stderr);
    return 2;
  }
  const Table tables[3] = {surnel_table(), translation_table(), refine_table()};
  MexFile files[3] = {MexFile(argv[1]), MexFile(argv[2]), MexFile(argv[3])};
  MexFunction mex[3];
  for (int i = 0; i < 3; ++i) {
    mex[i] =
        files[i].loaded() ? reinterpret_cast<MexFunction>(files[i].symbol("mexFunction")) : nullptr;
    if (mex[i] == nullptr) {
      std::fprintf(stderr, "%s: cannot load it, or it has no mexFunction\n", argv[i + 1]);
      return 2;
    }
  }

  // The code behind the gateways must not be reachable from outside.
  int failures = 0;
  const std::vector<std::vector<const char*>> hidden = {
      {"_ZN3reg6search6surnelERKNS_8Matrix3XES3_diiRd",
       "_ZN3reg6search9surnel_mlERKNS_8Matrix3XES3_diiRd", "_ZN3reg27host_calling_thread_contextEv",
       "mxMalloc"},
      {"_ZN3reg19poll_host_interruptEv", "mxMalloc"},
      {"_ZN3reg19poll_host_interruptEv", "mxMalloc"}};
  for (int i = 0; i < 3; ++i) {
    for (const char* name : hidden[i]) {
      const bool found = files[i].symbol(name) != nullptr;
      put(tables[i].mex + ": symbol " + name + (found ? " is exported" : " is not exported"));
      if (found) ++failures;
    }
  }

  std::map<std::string, std::string> printed;
  for (int i = 0; i < 3; ++i) {
    for (const Case& c : tables[i].cases) {
      if (!run(mex[i], tables[i], c, 0, printed)) ++failures;
    }
  }

  // Every host allocation of a small call failing in turn.
  const Scene tiny = rotated_scene(4, 30, 20, 10, 0.01);
  for (double flag : {0.0, 1.0}) {
    const Case c = result_case("rotated n=30 seed 4 th 0.1 flag " + bits(flag), [=] {
      return call_inputs(tiny.X, tiny.Y, {0.1, 0, 0, flag});
    });
    failures += run_failing_allocations(mex[0], tables[0], c, printed);
  }
  const Scene small_moved = moved_scene(9, 30, 20, 10, 0.005, {0.5, 0.25, 0.0});
  for (double refine : {0.0, 1.0}) {
    const Case c = outputs_case(
        std::string("moved n=30 seed 9 th 0.05 refine ") + (refine == 0.0 ? "0" : "1"), 5, [=] {
          return refine_inputs(small_moved, {0.05, 0.925, {0.5, 0.25, 0.0}, refine, 0});
        });
    failures += run_failing_allocations(mex[2], tables[2], c, printed);
  }

  put(std::to_string(failures) + " broken expectations");
  std::fflush(stdout);
  return failures == 0 ? 0 : 1;
}
