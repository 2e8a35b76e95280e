// Host probes besides block devices: network interfaces and configuration,
// processor, memory and the live system's programs.

#include <limits>

#include "discovery/probes.h"
#include "discovery/text.h"
#include "support/fs.h"
#include "support/utf8.h"

namespace discovery {

namespace fs = support::fs;

namespace utf8 = support::utf8;

// Only the name "lo" returns nothing. up is true only when operstate reads exactly "up" after
// trimming, so an unreadable file counts as down. wireless means a "wireless" subdirectory exists.
std::optional<model::NetworkInterface> probe_interface(const std::string& root,
                                                       std::string_view name) {
  if (name == "lo") {
    return std::nullopt;
  }
  std::string entry = fs::under(root, "/sys/class/net/");
  entry.append(name);
  model::NetworkInterface iface;
  iface.name = utf8::to_text_lossy(name);
  iface.up = read_trimmed(entry + "/operstate") == "up";
  iface.wireless = fs::is_directory(entry + "/wireless");
  return iface;
}

// Only the last dot counts, and it must not be the first character. "Home.psk" gives "Home" and
// "a.b.open" gives "a.b", while ".psk" and "Home.txt" give nothing.
std::optional<std::string> iwd_profile_name(std::string_view file_name) {
  const std::size_t dot = file_name.rfind('.');
  if (dot == std::string_view::npos || dot == 0) {
    return std::nullopt;
  }
  const std::string_view extension = file_name.substr(dot + 1);
  if (extension != "psk" && extension != "open" && extension != "8021x") {
    return std::nullopt;
  }
  return utf8::to_text_lossy(file_name.substr(0, dot));
}

bool command_missing(const std::optional<std::string>& path_env, std::string_view command) {
  if (!path_env) {
    return true;
  }
  // Walks PATH entry by entry and stops at the first regular file, e.g. "/usr/bin:/bin" tries
  // /usr/bin/zfs, then /bin/zfs. An empty entry, as in "a::b", tries the bare command name
  // relative to the working directory.
  std::string_view rest = *path_env;
  for (;;) {
    const std::size_t colon = rest.find(':');
    const std::string_view directory = rest.substr(0, colon);
    std::string candidate(directory);
    if (!candidate.empty()) {
      candidate += '/';
    }
    candidate.append(command);
    if (fs::is_regular_file(candidate)) {
      return false;
    }
    if (colon == std::string_view::npos) {
      return true;
    }
    rest.remove_prefix(colon + 1);
  }
}

std::optional<std::string> parse_default_route(std::string_view route) {
  const auto lines = utf8::split_lines(route);
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto fields = utf8::split_white_space(lines[i]);
    if (fields.size() < 4) {
      continue;
    }
    const auto flags = text::parse_unsigned(fields[3], 16, 0xFFFF);
    if (!flags) {
      continue;
    }
    if (fields[1] == "00000000" && (*flags & 1U) != 0) {
      return std::string(fields[0]);
    }
  }
  return std::nullopt;
}

model::CpuVendor parse_cpu_vendor(std::string_view cpuinfo) {
  for (const auto line : utf8::split_lines(cpuinfo)) {
    const std::size_t colon = line.find(':');
    if (colon == std::string_view::npos) {
      continue;
    }
    // Only the first vendor_id line decides: any value besides the two known strings returns Other
    // at once.
    if (utf8::trim(line.substr(0, colon)) != "vendor_id") {
      continue;
    }
    const std::string_view value = utf8::trim(line.substr(colon + 1));
    if (value == "GenuineIntel") {
      return model::CpuVendor::Intel;
    }
    if (value == "AuthenticAMD") {
      return model::CpuVendor::Amd;
    }
    return model::CpuVendor::Other;
  }
  return model::CpuVendor::Other;
}

std::optional<std::uint64_t> parse_mem_total(std::string_view meminfo) {
  constexpr std::string_view kKey = "MemTotal:";
  for (const auto line : utf8::split_lines(meminfo)) {
    if (!line.starts_with(kKey)) {
      continue;
    }
    // Only the first "MemTotal:" line is read; one with no value returns nothing without searching
    // further.
    const auto fields = utf8::split_white_space(line.substr(kKey.size()));
    if (fields.empty()) {
      return std::nullopt;
    }
    // Capping the kilobyte count at max/1024 keeps the multiplication below from overflowing
    // uint64; a larger count gives nothing.
    const auto kib =
        text::parse_unsigned(fields[0], 10, std::numeric_limits<std::uint64_t>::max() / 1024);
    if (!kib) {
      return std::nullopt;
    }
    return *kib * 1024;
  }
  return std::nullopt;
}

}  // namespace discovery
