/*
 * Implements the helpers declared in model.h: disk eligibility, host and user name checks, byte
 * formatting, the package list for an uplink and processor, display labels, the default storage
 * plan, and the JSON preflight report. The report is built with nlohmann's ordered_json, so keys
 * come out in the order they are assigned: checks, disks, network, then cpu_vendor. Each
 * enum-to-text helper breaks out of its switch for the last enumerator and returns that text after
 * it, so a value outside the enum gets the same text.
 */
#include "model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace model {

using Json = nlohmann::ordered_json;

bool is_eligible(const DiskInfo& disk) { return !disk.read_only && disk.mountpoints.empty(); }

namespace {
bool is_ascii_lower(char c) { return c >= 'a' && c <= 'z'; }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alpha(char c) { return is_ascii_lower(c) || (c >= 'A' && c <= 'Z'); }
}  // namespace

bool valid_hostname(std::string_view name) {
  // The empty test comes first, so front() and back() are never called on an empty view; "a-b"
  // passes, while "-ab" and "ab-" fail.
  if (name.empty() || name.size() > 63 || name.front() == '-' || name.back() == '-') {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_alpha(c) || is_ascii_digit(c) || c == '-'; });
}

bool valid_user_name(std::string_view name) {
  // Length is counted in bytes and the first byte must be a lowercase letter: "user-1" passes,
  // "1user" and "User" fail.
  if (name.empty() || name.size() > 32 || !is_ascii_lower(name.front())) {
    return false;
  }
  return std::all_of(name.begin(), name.end(),
                     [](char c) { return is_ascii_lower(c) || is_ascii_digit(c) || c == '-'; });
}

std::string format_bytes(std::uint64_t bytes) {
  constexpr std::uint64_t kTiB = std::uint64_t{1} << 40;
  // Exactly 2^40 bytes already counts as tebibytes and prints "1.0 TiB". A disk of 500107862016
  // bytes stays below that and gives 465.76…, printed as "465.8 GiB".
  const bool tebi = bytes >= kTiB;
  const double value = static_cast<double>(bytes) / (tebi ? 1099511627776.0 : 1073741824.0);
  // printf rounds the exact binary value to nearest, ties to even: the
  // quotient by a power of two is exact, so a quarter gives 0.2 and three
  // quarters 0.8.
  char text[64];
  std::snprintf(text, sizeof text, "%.1f %s", value, tebi ? "TiB" : "GiB");
  return text;
}

std::vector<std::string> package_set(LinkKind link_kind, CpuVendor cpu_vendor) {
  std::vector<std::string> packages{"base", "zfs", "limine", "linux-firmware"};
  // Only Wireless gets iwd; both Wired and Offline get dhcpcd.
  packages.emplace_back(link_kind == LinkKind::Wireless ? "iwd" : "dhcpcd");
  // CpuVendor::Other adds no microcode package, which leaves the list at five entries.
  if (cpu_vendor == CpuVendor::Intel) {
    packages.emplace_back("intel-ucode");
  } else if (cpu_vendor == CpuVendor::Amd) {
    packages.emplace_back("amd-ucode");
  }
  return packages;
}

const char* link_kind_label(LinkKind kind) {
  switch (kind) {
    case LinkKind::Wired:
      return "Ethernet";
    case LinkKind::Wireless:
      return "Wi-Fi";
    case LinkKind::Offline:
      break;
  }
  return "offline";
}

StoragePlan StoragePlan::default_plan() {
  StoragePlan plan;
  plan.pool = "ondrix";
  // The root dataset is built from the pool name, giving "ondrix/ROOT/default".
  plan.root_dataset = plan.pool + "/ROOT/default";
  // 2^30 bytes, so format_bytes shows it as "1.0 GiB".
  plan.esp_size_bytes = 1073741824;
  return plan;
}

namespace {

const char* status_name(CheckStatus status) {
  switch (status) {
    case CheckStatus::Pass:
      return "pass";
    case CheckStatus::Warn:
      return "warn";
    case CheckStatus::Fail:
      break;
  }
  return "fail";
}

const char* vendor_name(CpuVendor vendor) {
  switch (vendor) {
    case CpuVendor::Intel:
      return "intel";
    case CpuVendor::Amd:
      return "amd";
    case CpuVendor::Other:
      break;
  }
  return "other";
}

// An absent text becomes JSON null rather than a missing key, so every disk and network object
// carries the same set of keys.
Json optional_text(const std::optional<std::string>& text) {
  return text ? Json(*text) : Json(nullptr);
}

Json text_list(const std::vector<std::string>& texts) {
  Json list = Json::array();
  for (const auto& text : texts) {
    list.push_back(text);
  }
  return list;
}

}  // namespace

std::string DiscoverySnapshot::serialize() const {
  Json root = Json::object();
  Json check_list = Json::array();
  for (const auto& check : checks) {
    Json item = Json::object();
    item["label"] = check.label;
    item["detail"] = check.detail;
    item["status"] = status_name(check.status);
    check_list.push_back(std::move(item));
  }
  root["checks"] = std::move(check_list);

  Json disk_list = Json::array();
  for (const auto& disk : disks) {
    Json item = Json::object();
    item["path"] = disk.path;
    item["stable_path"] = optional_text(disk.stable_path);
    item["size_bytes"] = disk.size_bytes;
    item["model"] = disk.model;
    item["serial"] = disk.serial;
    item["transport"] = disk.transport;
    item["removable"] = disk.removable;
    item["read_only"] = disk.read_only;
    // An empty mountpoint list is written as [], never as null.
    item["mountpoints"] = text_list(disk.mountpoints);
    disk_list.push_back(std::move(item));
  }
  root["disks"] = std::move(disk_list);

  Json interface_list = Json::array();
  for (const auto& iface : network.interfaces) {
    Json item = Json::object();
    item["name"] = iface.name;
    item["wireless"] = iface.wireless;
    item["up"] = iface.up;
    interface_list.push_back(std::move(item));
  }
  Json net = Json::object();
  net["interfaces"] = std::move(interface_list);
  net["default_route"] = optional_text(network.default_route);
  net["dhcpcd_config_present"] = network.dhcpcd_config_present;
  net["iwd_config_present"] = network.iwd_config_present;
  net["iwd_profiles"] = text_list(network.iwd_profiles);
  root["network"] = std::move(net);
  // The vendor goes in last, after the network object, and keeps that position in the output.
  root["cpu_vendor"] = vendor_name(cpu_vendor);

  // Texts are valid UTF-8 by construction; should one slip through, replace
  // the bad bytes rather than lose the whole report.
  return root.dump(2, ' ', false, Json::error_handler_t::replace);
}

}  // namespace model
