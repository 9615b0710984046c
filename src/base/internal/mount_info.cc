// Reading an overlay's layers from /proc/self/mountinfo (mount_info.h).
#include "base/internal/mount_info.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

bool octal(char c) { return c >= '0' && c <= '7'; }

// A field of mountinfo as the kernel wrote it, its \ooo escapes undone.
std::string unmangle(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && i + 3 < text.size() && octal(text[i + 1]) && octal(text[i + 2]) && octal(text[i + 3])) {
      out += static_cast<char>((text[i + 1] - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0'));
      i += 3;
    } else {
      out += text[i];
    }
  }
  return out;
}

// An overlay's own escapes undone as the overlay undoes them before it
// looks the directory up: a backslash takes the character after it.
std::string overlay_unescape(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); i++) {
    if (text[i] == '\\' && ++i == text.size()) break;
    out += text[i];
  }
  return out;
}

std::vector<std::string_view> split(std::string_view text, char at) {
  std::vector<std::string_view> parts;
  for (size_t i = 0; i <= text.size();) {
    size_t end = text.find(at, i);
    if (end == std::string_view::npos) end = text.size();
    if (end > i || at != ' ') parts.push_back(text.substr(i, end - i));
    i = end + 1;
  }
  return parts;
}

}  // namespace

bool overlay_dirs_of(const std::string &mountinfo, uint64_t mount_id, overlay_dirs_t *dirs) {
  const std::string id = std::to_string(mount_id);
  for (std::string_view line : split(mountinfo, '\n')) {
    std::vector<std::string_view> f = split(line, ' ');
    if (f.size() < 10 || f[0] != id) continue;
    // The optional tags end at a lone "-": the type, the source and the
    // super options follow it.
    size_t dash = 6;
    while (dash < f.size() && f[dash] != "-") dash++;
    if (dash + 3 >= f.size() || f[dash + 1] != "overlay") return false;
    *dirs = {};
    dirs->root = unmangle(f[3]);
    dirs->mount_point = unmangle(f[4]);
    for (std::string_view option : split(f[dash + 3], ',')) {
      if (option.substr(0, 9) == "upperdir=") dirs->upper = overlay_unescape(unmangle(option.substr(9)));
      if (option.substr(0, 8) == "workdir=") dirs->work = overlay_unescape(unmangle(option.substr(8)));
    }
    return true;
  }
  return false;
}
