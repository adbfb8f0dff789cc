// The display driver installer: finds out whether a newer VantaGlide display driver is
// published, downloads and verifies its package, and has one elevated PowerShell copy it into
// a folder only administrators can write, verify it again there, unpack it with the system's
// tar and run its install.ps1 from there; then reads the result the script leaves behind.
// Reached from the tray's driver item, the agent's scheduled look and `driver check|install`.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "display/driver_api.h"
#include "shell/message_boxes.h"
#include "updates/http_download.h"
#include "util/error.h"
#include "util/hidden_process.h"

namespace vantaglide::driver_installer {

inline constexpr std::string_view kBoxTitle = "VantaGlide display driver";

// driver-manifest.json as published beside the driver.
struct Manifest {
  std::string version;  // dotted decimal numbers; names the working folder
  std::string url;      // the zip package
  std::string sha256;   // of the package, hexadecimal in any letter case
  bool test_signed = false;
  bool operator==(const Manifest&) const = default;
};

// result.json as the package's install.ps1 writes it.
struct InstallResult {
  bool ok = false;
  std::int32_t code = 0;  // 3: Windows is not in test-signing mode
  std::string message;
};

struct UpToDate {};
struct Available {
  Manifest manifest;
};
using DriverCheck = std::variant<UpToDate, Available>;

// What the installer works through. The referenced objects must outlive every call, which
// for the tray's actions and the watcher means the process.
struct DriverInstallerServices {
  updates::HttpClient& http;
  display::DriverApi& driver;
  process::ProcessRunner* processes;  // null where Windows programs cannot run
  std::string manifest_url;           // a deployment setting
  std::filesystem::path folder;       // D: driver-version.txt and the working folders
  std::string system_root;            // the Windows folder, for tar.exe and powershell.exe
  std::string admin_folder;           // P: only administrators can write it; the elevated step's
};

// Parses a manifest's text. Fields it does not know are ignored; a field given twice, a
// missing required one and a version that is not dotted decimal are errors.
Result<Manifest> parse_manifest(std::string_view text);

// Parses result.json's text, a leading UTF-8 byte-order mark ignored.
Result<InstallResult> parse_install_result(std::string_view text);

// Downloads and parses the manifest (at most 64 KiB). Blocks.
Result<Manifest> fetch_manifest(const DriverInstallerServices& services);

// The trimmed content of driver-version.txt in `folder`; nullopt when it cannot be read or is
// empty.
std::optional<std::string> installed_version(const std::filesystem::path& folder);

// Up to date when the driver is present, a version is recorded and the manifest's is not
// newer; otherwise Available. Blocks.
Result<DriverCheck> check_driver(const DriverInstallerServices& services);

// Codes of result.json that the elevated step writes itself, before install.ps1 runs (whose
// codes are not negative).
inline constexpr std::int32_t kChecksumChanged = -1;  // the copy in P is not what was checked
inline constexpr std::int32_t kUnpackFailed = -2;

// What the elevated step is handed.
struct ElevatedStep {
  std::string package;      // the verified zip as saved in the user's folder
  std::string folder;       // P\driver\<version>: the copy, its unpacked files and result.json
  std::string sha256;       // lower-case hexadecimal
  std::string system_root;  // for tar.exe and powershell.exe
};

// The PowerShell command that the elevated powershell.exe runs: it empties and makes
// `step.folder`, copies the package there, checks its SHA-256 again, unpacks it with tar and
// runs install.ps1 from there (by powershell.exe's full path), waiting for it. Each value is
// in PowerShell's single quotes with every single quote doubled.
std::string elevated_command(const ElevatedStep& step);

// Downloads, verifies, unpacks and installs the driver; on success records its version and
// returns the sentence for the user, on failure the failure's sentence. Blocks for as long as
// the user and the script take.
Result<std::string> install_driver(const DriverInstallerServices& services,
                                   const Manifest& manifest);

// The tray's driver item on the calling thread: check, then report or offer to install. True
// when a driver was installed.
bool run_driver_action(const DriverInstallerServices& services, tray::MessageBoxes& boxes);

// The schedule of the looks for a newer driver while the tray runs: 120 seconds after start,
// then every 12 hours.
inline constexpr std::chrono::seconds kFirstWatch{120};
inline constexpr std::chrono::hours kWatchPeriod{12};

// One scheduled look: true when the driver is present and a newer one is published. A failed
// check is no news. Blocks.
bool newer_driver_published(const DriverInstallerServices& services);

// `driver check|install`; `args` are the words after "driver". Output goes to `out`; a failure
// is the text to show after "error: ".
Result<void> run_driver_command(std::span<const std::string> args,
                                const DriverInstallerServices& services, std::ostream& out);

}  // namespace vantaglide::driver_installer
