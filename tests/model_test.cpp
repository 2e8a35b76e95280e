/*
 * Checks the model's pure functions against fixed expectations: byte counts shown with one decimal
 * in GiB or TiB, the package list chosen from link kind and CPU vendor, the default storage plan,
 * the disk eligibility rule, and the exact JSON text a discovery snapshot serializes to. The JSON
 * tests pin down the two-space indentation, the forms for empty lists and absent values, and how
 * strings are escaped.
 */
#include "model.h"

#include <gtest/gtest.h>

namespace {

using model::CheckStatus;
using model::CpuVendor;
using model::LinkKind;

TEST(FormatBytes, Table) {
  struct Case {
    std::uint64_t bytes;
    const char* text;
  };
  // The unit changes exactly at 1 TiB: 1099511627775 bytes is just under 1024 GiB and rounds to
  // 1024.0 GiB. The largest 64-bit count, 2^64 - 1, is just under 2^24 TiB and prints as
  // 16777216.0 TiB.
  const Case cases[] = {
      {0, "0.0 GiB"},
      {1073741824ULL, "1.0 GiB"},
      {2147483648ULL, "2.0 GiB"},
      {1099511627775ULL, "1024.0 GiB"},
      {1099511627776ULL, "1.0 TiB"},
      {18446744073709551615ULL, "16777216.0 TiB"},
      // Exact halves round to the even tenth.
      {268435456ULL, "0.2 GiB"},
      {805306368ULL, "0.8 GiB"},
      {1342177280ULL, "1.2 GiB"},
      {1879048192ULL, "1.8 GiB"},
      {34359738368ULL, "32.0 GiB"},
      {17179869184ULL, "16.0 GiB"},
  };
  // Worked halves: 268435456 is 0.25 GiB and 1342177280 is 1.25 GiB, which become 0.2 and 1.2,
  // while 0.75 and 1.75 go up to 0.8 and 1.8.
  for (const auto& c : cases) {
    EXPECT_EQ(model::format_bytes(c.bytes), c.text) << c.bytes;
  }
}

// Each set starts with the same four packages. Wireless adds iwd, while wired and offline add
// dhcpcd. Intel and AMD each add their microcode package, and Other adds none.
TEST(PackageSet, LinkKindsAndVendors) {
  using List = std::vector<std::string>;
  EXPECT_EQ(model::package_set(LinkKind::Wireless, CpuVendor::Intel),
            (List{"base", "zfs", "limine", "linux-firmware", "iwd", "intel-ucode"}));
  EXPECT_EQ(model::package_set(LinkKind::Wired, CpuVendor::Amd),
            (List{"base", "zfs", "limine", "linux-firmware", "dhcpcd", "amd-ucode"}));
  EXPECT_EQ(model::package_set(LinkKind::Offline, CpuVendor::Other),
            (List{"base", "zfs", "limine", "linux-firmware", "dhcpcd"}));
}

TEST(StoragePlan, Default) {
  const auto plan = model::StoragePlan::default_plan();
  EXPECT_EQ(plan.pool, "ondrix");
  EXPECT_EQ(plan.root_dataset, "ondrix/ROOT/default");
  // 1073741824 is 2^30 bytes, exactly 1 GiB.
  EXPECT_EQ(plan.esp_size_bytes, 1073741824ULL);
}

// Each disk differs from a default DiskInfo in one field: being removable alone still leaves a
// disk eligible, while any mountpoint or the read-only flag rules it out.
TEST(Eligibility, Rule) {
  model::DiskInfo removable;
  removable.removable = true;
  EXPECT_TRUE(model::is_eligible(removable));

  model::DiskInfo mounted;
  mounted.mountpoints = {"/boot"};
  EXPECT_FALSE(model::is_eligible(mounted));

  model::DiskInfo read_only;
  read_only.read_only = true;
  EXPECT_FALSE(model::is_eligible(read_only));
}

// Every key is written even when nothing is known: lists as [], the absent default route as null,
// both config flags as false, and the vendor as other.
TEST(Report, EmptySnapshotUsesBracketsAndNull) {
  model::DiscoverySnapshot snapshot;
  EXPECT_EQ(snapshot.serialize(),
            "{\n"
            "  \"checks\": [],\n"
            "  \"disks\": [],\n"
            "  \"network\": {\n"
            "    \"interfaces\": [],\n"
            "    \"default_route\": null,\n"
            "    \"dhcpcd_config_present\": false,\n"
            "    \"iwd_config_present\": false,\n"
            "    \"iwd_profiles\": []\n"
            "  },\n"
            "  \"cpu_vendor\": \"other\"\n"
            "}");
}

TEST(Report, EscapesAndLayout) {
  model::DiscoverySnapshot snapshot;
  snapshot.checks.emplace_back("Memory", "tab\there", CheckStatus::Warn);
  model::DiskInfo disk;
  disk.path = "/dev/sda";
  disk.size_bytes = 18446744073709551615ULL;
  disk.model = "Quote\" Back\\ Bell\x07 Del\x7f Grüße \x08\x0c\n\r";
  disk.serial = "";
  disk.transport = "unknown";
  disk.read_only = true;
  disk.mountpoints = {"/", "/home"};
  snapshot.disks.push_back(disk);
  snapshot.network.interfaces.push_back({"wlan0", true, false});
  snapshot.network.default_route = "wlan0";
  snapshot.network.iwd_profiles = {"Café"};
  snapshot.cpu_vendor = CpuVendor::Amd;
  EXPECT_EQ(snapshot.serialize(),
            "{\n"
            "  \"checks\": [\n"
            "    {\n"
            "      \"label\": \"Memory\",\n"
            "      \"detail\": \"tab\\there\",\n"
            "      \"status\": \"warn\"\n"
            "    }\n"
            "  ],\n"
            "  \"disks\": [\n"
            "    {\n"
            "      \"path\": \"/dev/sda\",\n"
            "      \"stable_path\": null,\n"
            "      \"size_bytes\": 18446744073709551615,\n"
            "      \"model\": \"Quote\\\" Back\\\\ Bell\\u0007 Del\x7f Grüße \\b\\f\\n\\r\",\n"
            "      \"serial\": \"\",\n"
            "      \"transport\": \"unknown\",\n"
            "      \"removable\": false,\n"
            "      \"read_only\": true,\n"
            "      \"mountpoints\": [\n"
            "        \"/\",\n"
            "        \"/home\"\n"
            "      ]\n"
            "    }\n"
            "  ],\n"
            "  \"network\": {\n"
            "    \"interfaces\": [\n"
            "      {\n"
            "        \"name\": \"wlan0\",\n"
            "        \"wireless\": true,\n"
            "        \"up\": false\n"
            "      }\n"
            "    ],\n"
            "    \"default_route\": \"wlan0\",\n"
            "    \"dhcpcd_config_present\": false,\n"
            "    \"iwd_config_present\": false,\n"
            "    \"iwd_profiles\": [\n"
            "      \"Café\"\n"
            "    ]\n"
            "  },\n"
            "  \"cpu_vendor\": \"amd\"\n"
            "}");
}

TEST(Report, ControlCharactersUseLowerCaseHex) {
  model::DiscoverySnapshot snapshot;
  snapshot.checks.emplace_back("x", std::string("\x1b\x1f\x00", 3), CheckStatus::Fail);
  const auto text = snapshot.serialize();
  EXPECT_NE(text.find(R"("detail": "\u001b\u001f\u0000")"), std::string::npos) << text;
  EXPECT_NE(text.find(R"("status": "fail")"), std::string::npos);
}

}  // namespace
