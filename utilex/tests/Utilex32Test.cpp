// The library's exports, loaded by name as its callers load it.

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

// Loads the shared library and holds a typed pointer to each export, so the tests call it as an
// outside program would. A missing library or export throws from the constructor, which fails the
// test before any null pointer is called.
class Utilex {
 public:
  Utilex() {
    // RTLD_NOW resolves the library's undefined functions at load time, so an unresolved one fails
    // here and not in the middle of a test.
    handle_ = dlopen(UTILEX_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (handle_ == nullptr) throw std::runtime_error(dlerror());
    bind(decode, "URLEnc_Decode");
    bind(encode, "URLEnc_Encode");
    bind(encodeEx, "URLEnc_EncodeEx");
    bind(round, "Round");
    bind(round2, "Round2");
    bind(round3, "Round3");
    bind(entry, "DllEntryPoint");
  }
  ~Utilex() { dlclose(handle_); }
  Utilex(const Utilex&) = delete;
  Utilex& operator=(const Utilex&) = delete;

  // These types must match the exported signatures by hand: dlsym answers an untyped pointer, and
  // neither compiler nor linker notices a difference.
  std::int32_t (*decode)(const char*, char*) = nullptr;
  std::int32_t (*encode)(const char*, char*, std::int32_t) = nullptr;
  std::int32_t (*encodeEx)(const char*, std::int32_t, char*, std::int32_t) = nullptr;
  double (*round)(double, double) = nullptr;
  double (*round2)(double, double) = nullptr;
  void (*round3)(double, double, double*) = nullptr;
  std::int32_t (*entry)(void*, std::uint32_t, void*) = nullptr;

  // The decoder writes no NUL, so the result is cut by the answered count. That count may not
  // exceed the input length, since decoding never makes text longer. Input is read only up to its
  // first NUL.
  std::string decodeText(const std::string& s) {
    std::vector<char> out(s.size() + 1, '\x7E');
    const std::int32_t n = decode(s.c_str(), out.data());
    EXPECT_LE(n, static_cast<std::int32_t>(s.size()));
    return std::string(out.data(), static_cast<std::size_t>(n));
  }

  // Output and answer of URLEnc_EncodeEx; checks the NUL after the output.
  std::string encodeText(const std::string& s, std::int32_t flags) {
    // Three output bytes for each input byte plus the NUL is the worst case. The filler is not
    // zero, so the check below finds a NUL only if the encoder wrote one.
    std::vector<char> out(3 * s.size() + 1, '\x7E');
    const std::int32_t n = encodeEx(s.data(), flags, out.data(), static_cast<std::int32_t>(s.size()));
    EXPECT_EQ(out[static_cast<std::size_t>(n)], '\0');
    return std::string(out.data(), static_cast<std::size_t>(n));
  }

 private:
  // F is deduced from the member passed in, so the cast takes the type declared for that pointer.
  template <typename F>
  void bind(F& fn, const char* name) {
    void* sym = dlsym(handle_, name);
    if (sym == nullptr) throw std::runtime_error(std::string("missing ") + name);
    fn = reinterpret_cast<F>(sym);
  }
  void* handle_ = nullptr;
};

TEST(Utilex32, EntryPointIgnoresItsArgumentsAndAnswersTrue) {
  Utilex lib;
  int dummy = 0;
  EXPECT_EQ(lib.entry(nullptr, 0, nullptr), 1);
  EXPECT_EQ(lib.entry(&dummy, 1, &dummy), 1);
  EXPECT_EQ(lib.entry(&dummy, 0xFFFFFFFFu, nullptr), 1);
}

TEST(Utilex32Decode, Table) {
  Utilex lib;
  struct Case {
    std::string in, out;
  };
  // Outputs that hold a NUL are built with an explicit length or by appending, as a plain literal
  // would end before it. "%g4" shows that a bad first digit still takes its place: 0 * 16 + 4 = 4.
  const std::vector<Case> cases{
      {"a%41b", "aAb"},
      {"%%", "%"},
      {"%zz", std::string(1, '\0')},
      {"%4", "@"},
      {"%", std::string(1, '\0')},
      {"a+b", "a+b"},
      {"%c4%C4", "\xC4\xC4"},
      {"%%41", "%41"},
      {"%4g", "@"},  // g counts as 0
      {"%g4", "\x04"},
      {"", ""},
      {"100%", std::string("100") + '\0'},
  };
  for (const Case& c : cases) EXPECT_EQ(lib.decodeText(c.in), c.out) << c.in;
}

TEST(Utilex32Encode, Table) {
  Utilex lib;
  EXPECT_EQ(lib.encodeText("A\n\xC4", 1), "A%0A%C4");
  EXPECT_EQ(lib.encodeText(" ", 2), "%20");
  EXPECT_EQ(lib.encodeText("=", 4), "%3D");
  EXPECT_EQ(lib.encodeText("a b", 0), "a b");
  EXPECT_EQ(lib.encodeText("", 7), "");
  EXPECT_EQ(lib.encodeText("a;b", 3), "a;b");  // reserved stay with flags 3
  EXPECT_EQ(lib.encodeText("a;b", 4), "a%3Bb");
  // The length is given so that the NUL is really encoded and the string is not empty.
  EXPECT_EQ(lib.encodeText(std::string("\0", 1), 1), "%00");
  EXPECT_EQ(lib.encodeText("\x7F\x80\xFF", 1), "%7F%80%FF");
  EXPECT_EQ(lib.encodeText("~", 8), "~");  // other bits ignored
  // URLEnc_Encode is flags 3.
  const std::string s = "a b\"%;\x01";
  std::vector<char> out(3 * s.size() + 1);
  const std::int32_t n = lib.encode(s.data(), out.data(), static_cast<std::int32_t>(s.size()));
  EXPECT_EQ(std::string(out.data(), static_cast<std::size_t>(n)), "a%20b%22%25;%01");
}

// Which bytes each flag claims, written out from the character lists.
bool claimed(unsigned c, int flags) {
  const std::string reserved = ";/?:@=&";
  const std::string unsafe = " \"<>#%{}|\\^~[]`";
  if ((flags & 1) && (c < 0x20 || c >= 0x7F)) return true;
  if ((flags & 4) && reserved.find(static_cast<char>(c)) != std::string::npos) return true;
  if ((flags & 2) && unsafe.find(static_cast<char>(c)) != std::string::npos) return true;
  return false;
}

TEST(Utilex32Encode, EveryByteUnderEveryFlagCombination) {
  Utilex lib;
  for (int flags = 0; flags < 8; ++flags) {
    for (unsigned c = 0; c < 256; ++c) {
      const std::string one(1, static_cast<char>(c));
      char hex[4];
      // Gives a percent sign and two upper-case digits, such as %3B for byte 0x3B; with the NUL
      // that fills the four characters.
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      EXPECT_EQ(lib.encodeText(one, flags), claimed(c, flags) ? std::string(hex) : one)
          << "flags " << flags << " byte " << c;
    }
  }
}

TEST(Utilex32, EncodeThenDecodeGivesBackEveryByte) {
  Utilex lib;
  std::string all;
  for (unsigned c = 0; c < 256; ++c) all.push_back(static_cast<char>(c));
  // URLEnc_Encode (flags 3) and flags 7 escape "%" and NUL: every byte
  // comes back.
  {
    std::vector<char> out(3 * all.size() + 1);
    const std::int32_t n = lib.encode(all.data(), out.data(), static_cast<std::int32_t>(all.size()));
    EXPECT_EQ(lib.decodeText(std::string(out.data(), static_cast<std::size_t>(n))), all);
    // The leading zero byte travels as "%00", so the decoder does not stop at it and reaches the
    // other 255 bytes.
    EXPECT_EQ(lib.decodeText(lib.encodeText(all, 7)), all);
  }
  // Without flag 2 a "%" is copied as it is, so what follows it is read as
  // hex digits on the way back.
  EXPECT_EQ(lib.decodeText(lib.encodeText("%41", 1)), "A");
  // Flag 2 without flag 1 leaves NUL unescaped: all bytes but NUL come back.
  for (int flags : {2, 6}) {
    // substr(1) leaves out byte 0, which would end the decoding at once.
    EXPECT_EQ(lib.decodeText(lib.encodeText(all.substr(1), flags)), all.substr(1)) << "flags " << flags;
  }
}

TEST(Utilex32Round, Table) {
  Utilex lib;
  struct Case {
    double x, step, round, round2;
  };
  // The two functions part in several rows. For 10 and 2.5, Round makes the divisor 3: floor(10 /
  // 3 + 0.5) = 3, times 2.5 is 7.5, while Round2 gets 4 * 2.5 = 10. For -2.5 Round goes up to -2
  // and Round2 away from zero to -3. 2.499999 has the decimals "499999" and counts as a half in
  // Round2; 2.49999 reads "499990" and does not.
  const std::vector<Case> cases{
      {7, 5, 5, 5},       {7.5, 5, 10, 10},   {1.3, 0.25, 1.25, 1.25}, {2.5, 1, 3, 3},
      {-2.5, 1, -2, -3},  {10, 2.5, 7.5, 10}, {2.499999, 1, 2, 3},     {2.49999, 1, 2, 2},
      {-2.7, 1, -3, -3},  {-2.4, 1, -2, -2},  {0.05, 0.1, 0.1, 0.1},   {123.456, 0.01, 123.46, 123.46},
      {-7.5, 5, -5, -10}, {0, 3, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(lib.round(c.x, c.step), c.round) << c.x << " " << c.step;
    EXPECT_DOUBLE_EQ(lib.round2(c.x, c.step), c.round2) << c.x << " " << c.step;
    // No row expects -1, so a call that wrote nothing would be noticed.
    double r3 = -1;
    lib.round3(c.x, c.step, &r3);
    EXPECT_DOUBLE_EQ(r3, c.round);
  }
  for (double x : {0.0, 3.7, -12.25}) EXPECT_EQ(lib.round2(x, 0), x);
  // Negative zero compares equal to zero, so it too gives x back.
  EXPECT_EQ(lib.round2(5, -0.0), 5);
}

// Round2 as the "%-#f" text in the C locale judges it.
double round2Reference(double x, double step) {
  if (step == 0) return x;
  const double q = x / step;
  char text[400];
  std::snprintf(text, sizeof text, "%-#f", q);
  char* point = std::strchr(text, '.');
  const char first = point[1];
  bool allNines = true;
  for (const char* p = point + 2; *p != 0; ++p) allNines = allNines && *p == '9';
  *point = 0;
  // The text was cut at the point just before, so this reads the whole part alone.
  double v = std::strtod(text, nullptr);
  if ((first >= '5' && first <= '9') || (first == '4' && allNines)) v = q >= 0 ? v + 1 : v - 1;
  return v * step;
}

TEST(Utilex32Round, Round2FollowsTheSixDecimalTextForRandomValues) {
  Utilex lib;
  ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
  // The fixed seed repeats the same values in each run, so a failure can be reproduced.
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> unit(-1, 1);
  const double steps[] = {1, 5, 0.25, 0.1, 2.5, -3, 1e-3, 7e5};
  for (int i = 0; i < 20000; ++i) {
    const double step = steps[static_cast<std::size_t>(i) % std::size(steps)];
    // Quotients near halves and whole numbers as well as anywhere.
    const double q = std::ldexp(unit(rng), static_cast<int>(rng() % 40)) +
                     (i % 3 == 0 ? 0.5 - 1e-7 * static_cast<double>(rng() % 20) : 0);
    // The product may be inexact, which does no harm: both sides divide the same x by the same
    // step again. That is also why the results can be compared exactly. A third of the quotients
    // had between 0.4999981 and 0.5 added, which covers both sides of the ".499999" limit.
    const double x = q * step;
    ASSERT_EQ(lib.round2(x, step), round2Reference(x, step)) << x << " " << step;
  }
}

TEST(Utilex32Round, Round2DoesNotDependOnTheProcessLocale) {
  Utilex lib;
  const char* names[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "ru_RU.UTF-8"};
  const char* found = nullptr;
  for (const char* name : names) {
    // Installed locales differ between machines, so the first one that can be set is used, and
    // without any the test is skipped.
    if (std::setlocale(LC_NUMERIC, name) != nullptr) {
      found = name;
      break;
    }
  }
  if (found == nullptr) GTEST_SKIP() << "no locale with a decimal comma installed";
  char probe[16];
  // Shows that the locale really prints a decimal comma; otherwise the results would prove
  // nothing.
  std::snprintf(probe, sizeof probe, "%.1f", 1.5);
  const double results[] = {lib.round2(7.5, 5), lib.round2(2.499999, 1), lib.round2(-2.5, 1)};
  // The locale belongs to the whole process, so it is put back before any check is made, and the
  // tests that follow do not inherit the comma.
  std::setlocale(LC_NUMERIC, "C");
  EXPECT_EQ(std::string(probe), "1,5") << found;
  EXPECT_EQ(results[0], 10);
  EXPECT_EQ(results[1], 3);
  EXPECT_EQ(results[2], -3);
}

TEST(Utilex32Round, StepsOutsideTheUsualRange) {
  Utilex lib;
  // A step of zero or not finite gives x back; huge steps and quotients stay
  // defined.
  EXPECT_EQ(lib.round(7.3, 0), 7.3);
  EXPECT_EQ(lib.round(7.3, NAN), 7.3);
  EXPECT_EQ(lib.round(7.3, INFINITY), 7.3);
  // Here the step, and in the next line its inverse 1e11, is beyond 32 bits, so the whole number
  // stays a double.
  EXPECT_EQ(lib.round(3e12, 1e12), 3e12);
  EXPECT_DOUBLE_EQ(lib.round(3e-11, 1e-11), 3e-11);
  // 1e300 / 1e-10 would be 1e310, beyond the range of a double, so the quotient is infinite and x
  // comes back.
  EXPECT_EQ(lib.round2(1e300, 1e-10), 1e300);  // quotient not finite
  // The quotient's text has 41 digits before the point, which checks that long numbers fit the
  // buffer.
  EXPECT_DOUBLE_EQ(lib.round2(1e40, 1), 1e40);
  // NaN never equals itself, hence isnan in place of a comparison.
  EXPECT_TRUE(std::isnan(lib.round2(NAN, 1)));
}

}  // namespace
