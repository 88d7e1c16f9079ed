#include "util/text_encoding.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>
#include <stdexcept>

#include "util/single_byte_table.h"
#include "util/text.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <errno.h>
#include <iconv.h>
#endif

namespace veltrin::text {
namespace {

// "utf_8" and "Latin-1" to the system's spelling ("UTF-8", "LATIN1"). Only
// letters, digits, '-', '_' and '.' pass: a suffix such as "//TRANSLIT" would
// let the system substitute characters silently.
std::optional<std::string> system_name(const std::string& name) {
  std::string upper;
  for (char c : name) {
    if (std::isalnum(static_cast<unsigned char>(c))) {
      upper.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    } else if (c == '-' || c == '_' || c == '.') {
      upper.push_back(c == '_' ? '-' : c);
    } else {
      return std::nullopt;
    }
  }
  if (upper.empty()) return std::nullopt;
  if (upper.starts_with("LATIN-")) upper.erase(5, 1);
  return upper;
}

std::string unencodable(const std::string& name, std::string_view utf8, std::size_t at) {
  std::size_t position = 0;
  for (std::size_t i = 0; i < at;) {
    if (!next_code_point(utf8, i)) ++i;
    ++position;
  }
  std::size_t end = at;
  std::optional<char32_t> code_point = next_code_point(utf8, end);
  if (!code_point) {
    return fmt::format("'{}' codec can't encode byte 0x{:02x} in position {}: not UTF-8", name,
                       static_cast<unsigned char>(utf8[at]), position);
  }
  return fmt::format("'{}' codec can't encode character U+{:04X} in position {}", name,
                     static_cast<std::uint32_t>(*code_point), position);
}

// Made once per encoding and process: making one asks the system about every
// character of the Basic Multilingual Plane.
std::shared_ptr<const SingleByteTable> single_byte_table(const std::string& system_name,
                                                         const EncodeOne& encode_one) {
  static std::mutex mutex;
  static std::map<std::string, std::shared_ptr<const SingleByteTable>> tables;
  std::lock_guard lock(mutex);
  auto [entry, made] = tables.try_emplace(system_name);
  if (made) entry->second = SingleByteTable::build(encode_one);
  return entry->second;
}

}  // namespace

void TextEncoder::encode(std::string_view utf8, std::string& out) {
  if (passes_utf8_) {
    if (auto bad = first_invalid_utf8(utf8))
      throw std::runtime_error(unencodable(name_, utf8, *bad));
    out.append(utf8);
    return;
  }
  if (table_) {
    std::size_t start = out.size();
    std::optional<std::size_t> failed_at = table_->encode(utf8, out);
    if (!failed_at) return;
    // Text that is not UTF-8 is refused whole, wherever the fault lies.
    if (auto bad = first_invalid_utf8(utf8)) {
      out.resize(start);
      throw std::runtime_error(unencodable(name_, utf8, *bad));
    }
    throw std::runtime_error(unencodable(name_, utf8, *failed_at));
  }
  encode_with_system(utf8, out);
}

#ifdef _WIN32

struct TextEncoder::System {
  UINT code_page;
};

static std::optional<UINT> code_page_of(const std::string& name) {
  static const std::map<std::string, UINT> known{
      {"UTF-8", CP_UTF8},    {"UTF8", CP_UTF8}, {"WINDOWS-1251", 1251}, {"WINDOWS-1252", 1252},
      {"KOI8-R", 20866},     {"KOI8-U", 21866}, {"LATIN1", 28591},      {"ISO-8859-1", 28591},
      {"ISO-8859-5", 28595}, {"ASCII", 20127},  {"US-ASCII", 20127}};
  if (auto found = known.find(name); found != known.end()) return found->second;
  // CP1251, IBM037: the code page's number after its prefix.
  for (std::string_view prefix : {"CP", "IBM"}) {
    if (name.starts_with(prefix) && name.size() > prefix.size() &&
        name.size() < prefix.size() + 6 &&
        std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(),
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); })) {
      return static_cast<UINT>(std::stoul(name.substr(prefix.size())));
    }
  }
  return std::nullopt;
}

// Where the text first holds a character that `code_page` lacks; checked one
// character at a time, which is slow, so only after a whole text failed.
static std::size_t first_unencodable(UINT code_page, std::string_view utf8) {
  for (std::size_t at = 0; at < utf8.size();) {
    std::size_t next = at;
    next_code_point(utf8, next);
    wchar_t wide[2];
    int wide_length =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data() + at, static_cast<int>(next - at), wide, 2);
    BOOL used_default = FALSE;
    if (WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_length, nullptr, 0, nullptr,
                            &used_default) == 0 ||
        used_default) {
      return at;
    }
    at = next;
  }
  return 0;
}

// One character in `code_page` on its own, as the table is made from.
static std::optional<std::string> windows_one(UINT code_page, char32_t c) {
  std::string utf8;
  append_utf8(utf8, c);
  wchar_t wide[2];
  int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide, 2);
  char buffer[16];
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, wide, wide_length, buffer,
                                   sizeof buffer, nullptr, &used_default);
  if (length == 0 || used_default) return std::nullopt;
  return std::string(buffer, static_cast<std::size_t>(length));
}

TextEncoder::TextEncoder(const std::string& name) : name_(name) {
  std::optional<std::string> normal = system_name(name);
  std::optional<UINT> code_page = normal ? code_page_of(*normal) : std::nullopt;
  if (!code_page || !IsValidCodePage(*code_page)) {
    throw std::invalid_argument("unknown encoding: " + name);
  }
  system_ = std::make_unique<System>(System{*code_page});
  passes_utf8_ = *code_page == CP_UTF8;
  if (!passes_utf8_) {
    table_ = single_byte_table(*normal, [&](char32_t c) { return windows_one(*code_page, c); });
  }
}

void TextEncoder::encode_with_system(std::string_view utf8, std::string& out) {
  if (auto bad = first_invalid_utf8(utf8)) throw std::runtime_error(unencodable(name_, utf8, *bad));
  if (utf8.empty()) return;
  int wide_length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(wide_length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), wide.data(),
                      wide_length);
  BOOL used_default = FALSE;
  int length = WideCharToMultiByte(system_->code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                                   wide_length, nullptr, 0, nullptr, &used_default);
  if (used_default || length == 0) {
    throw std::runtime_error(unencodable(name_, utf8, first_unencodable(system_->code_page, utf8)));
  }
  std::size_t start = out.size();
  out.resize(start + static_cast<std::size_t>(length));
  WideCharToMultiByte(system_->code_page, WC_NO_BEST_FIT_CHARS, wide.data(), wide_length,
                      out.data() + start, length, nullptr, nullptr);
}

#else

struct TextEncoder::System {
  iconv_t converter;
};

namespace {

bool is_utf8(const std::string& system_name) {
  return system_name == "UTF-8" || system_name == "UTF8";
}

// One character through `converter` on its own, as the table is made from.
std::optional<std::string> iconv_one(iconv_t converter, char32_t c) {
  std::string utf8;
  append_utf8(utf8, c);
  char* in = utf8.data();
  std::size_t in_left = utf8.size();
  char buffer[16];
  char* target = buffer;
  std::size_t target_left = sizeof buffer;
  std::size_t done = iconv(converter, &in, &in_left, &target, &target_left);
  int error = errno;
  char* character_end = target;
  iconv(converter, nullptr, nullptr, &target, &target_left);  // back to the initial state
  if (done == static_cast<std::size_t>(-1)) {
    if (error == EILSEQ) return std::nullopt;
    return std::string();  // any other refusal: no single byte either
  }
  // A character held back to be joined with the next one, or followed by a
  // shift sequence, is no single byte: such an encoding keeps the converter.
  if (character_end == buffer) return std::string();
  return std::string(buffer, target);
}

}  // namespace

TextEncoder::TextEncoder(const std::string& name) : name_(name) {
  std::optional<std::string> normal = system_name(name);
  iconv_t converter = normal ? iconv_open(normal->c_str(), "UTF-8") : reinterpret_cast<iconv_t>(-1);
  if (converter == reinterpret_cast<iconv_t>(-1)) {
    throw std::invalid_argument("unknown encoding: " + name);
  }
  system_ = std::make_unique<System>(System{converter});
  passes_utf8_ = is_utf8(*normal);
  if (!passes_utf8_) {
    table_ = single_byte_table(*normal, [&](char32_t c) { return iconv_one(converter, c); });
  }
}

void TextEncoder::encode_with_system(std::string_view utf8, std::string& out) {
  // iconv passes some invalid sequences to UTF-8 targets: check first.
  if (auto bad = first_invalid_utf8(utf8)) throw std::runtime_error(unencodable(name_, utf8, *bad));
  char* in = const_cast<char*>(utf8.data());
  std::size_t in_left = utf8.size();
  while (in_left > 0) {
    std::size_t start = out.size();
    out.resize(start + in_left * 4 + 16);
    char* target = out.data() + start;
    std::size_t target_left = out.size() - start;
    std::size_t done = iconv(system_->converter, &in, &in_left, &target, &target_left);
    out.resize(out.size() - target_left);
    if (done == static_cast<std::size_t>(-1) && errno != E2BIG) {
      iconv(system_->converter, nullptr, nullptr, nullptr, nullptr);  // reset the state
      throw std::runtime_error(
          unencodable(name_, utf8, static_cast<std::size_t>(in - utf8.data())));
    }
  }
  // Encodings with shift states end with their reset sequence.
  std::size_t start = out.size();
  out.resize(start + 16);
  char* target = out.data() + start;
  std::size_t target_left = 16;
  iconv(system_->converter, nullptr, nullptr, &target, &target_left);
  out.resize(out.size() - target_left);
}

#endif

TextEncoder::~TextEncoder() {
#ifndef _WIN32
  if (system_) iconv_close(system_->converter);
#endif
}

}  // namespace veltrin::text
