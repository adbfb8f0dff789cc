#include "updates/driver_installer.h"

#include <fmt/format.h>

#include <climits>
#include <nlohmann/json.hpp>
#include <system_error>

#include "display/idd.h"
#include "updates/http_download.h"
#include "updates/sha256.h"
#include "updates/version_text.h"
#include "util/environment.h"
#include "util/files.h"
#include "util/strict_json.h"
#include "util/text.h"

namespace vantaglide::driver_installer {
namespace {

using nlohmann::json;

constexpr std::string_view kVersionFile = "driver-version.txt";
constexpr std::string_view kPackageName = "VantaGlideIdd.zip";

Result<bool> bool_field(const json& object, const char* name, std::optional<bool> fallback) {
  auto it = object.find(name);
  if (it == object.end()) {
    if (fallback) return *fallback;
    return fail(fmt::format("\"{}\" is missing", name));
  }
  if (!it->is_boolean()) return fail(fmt::format("\"{}\" is not true or false", name));
  return it->get<bool>();
}

std::optional<std::int32_t> int32_value(const json& value) {
  if (value.is_number_unsigned()) {
    const auto n = value.get<std::uint64_t>();
    if (n <= INT32_MAX) return static_cast<std::int32_t>(n);
  } else if (value.is_number_integer()) {
    const auto n = value.get<std::int64_t>();
    if (n >= INT32_MIN && n <= INT32_MAX) return static_cast<std::int32_t>(n);
  }
  return std::nullopt;
}

std::string path_text(const std::filesystem::path& path) { return files::path_to_utf8(path); }

// Texts for the user.
std::string installed_text(std::string_view version) {
  return fmt::format(
      "Display driver {} is installed. Choose \"Extend\" in the VantaGlide tray menu.", version);
}

std::string test_signing_text(std::string_view message) {
  return fmt::format(
      "Windows is not in test-signing mode, so it will not load this test-signed driver.\n\n{}\n\n"
      "To allow it, run \"bcdedit /set testsigning on\" as administrator (Secure Boot must be "
      "off), restart, then choose Install display driver again.",
      message);
}

std::string install_question(const Manifest& manifest, bool driver_present) {
  return fmt::format(
      "{} the VantaGlide display driver (version {})?\n\nWindows will ask for administrator "
      "permission once.{}",
      driver_present ? "Update" : "Install", manifest.version,
      manifest.test_signed ? "\n\nThis is a test-signed build: Windows only loads it when "
                             "test-signing mode is on."
                           : "");
}

}  // namespace

Result<Manifest> parse_manifest(std::string_view text) {
  auto parsed = [&]() -> Result<Manifest> {
    auto object = parse_strict_object(text, updates::kDocumentLimit);
    if (!object) return std::unexpected(std::move(object.error()));
    // The version names the working folder: nothing but dotted numbers may reach a path.
    auto download = updates::read_published_download(*object);
    if (!download) return std::unexpected(std::move(download.error()));
    auto test_signed = bool_field(*object, "testSigned", false);
    if (!test_signed) return std::unexpected(std::move(test_signed.error()));
    return Manifest{std::move(download->version), std::move(download->url),
                    std::move(download->sha256), *test_signed};
  }();
  if (!parsed) return std::unexpected(parsed.error().context("the driver manifest is not valid"));
  return parsed;
}

Result<InstallResult> parse_install_result(std::string_view text) {
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  auto parsed = [&]() -> Result<InstallResult> {
    auto object = parse_strict_object(text, updates::kDocumentLimit);
    if (!object) return std::unexpected(std::move(object.error()));
    InstallResult r;
    auto ok = bool_field(*object, "ok", std::nullopt);
    if (!ok) return std::unexpected(std::move(ok.error()));
    r.ok = *ok;
    if (auto it = object->find("code"); it != object->end()) {
      auto code = int32_value(*it);
      if (!code) return fail("\"code\" is not a 32-bit whole number");
      r.code = *code;
    }
    if (object->contains("message")) {
      auto message = string_member(*object, "message");
      if (!message) return std::unexpected(std::move(message.error()));
      r.message = std::move(*message);
    }
    return r;
  }();
  if (!parsed) return std::unexpected(parsed.error().context("unreadable installer result"));
  return parsed;
}

Result<Manifest> fetch_manifest(const DriverInstallerServices& services) {
  auto body = updates::download(services.http, services.manifest_url, updates::kDocumentLimit);
  if (!body) return std::unexpected(std::move(body.error()));
  return parse_manifest(*body);
}

std::optional<std::string> installed_version(const std::filesystem::path& folder) {
  auto content = files::read_text(folder / kVersionFile);
  if (!content) return std::nullopt;
  auto version = text::trim_unicode(*content);
  if (version.empty()) return std::nullopt;
  return std::string(version);
}

Result<DriverCheck> check_driver(const DriverInstallerServices& services) {
  auto manifest = fetch_manifest(services);
  if (!manifest) return std::unexpected(std::move(manifest.error()));
  const bool present = display::driver_present(services.driver);
  const auto recorded = installed_version(services.folder);
  if (present && recorded && !updates::is_newer(manifest->version, *recorded)) return UpToDate{};
  return Available{std::move(*manifest)};
}

std::string elevated_command(const ElevatedStep& step) {
  // Inside PowerShell's single quotes a single quote is written twice (a user name such as
  // O'Brien in the path).
  const auto quoted = [](std::string_view value) {
    std::string q = "'";
    for (char c : value) {
      q += c;
      if (c == '\'') q += '\'';
    }
    return q + "'";
  };
  const auto report = [](std::int32_t code, std::string_view message) {
    return fmt::format(R"(Set-Content -LiteralPath $r -Value '{{"ok":false,"code":{},)"
                       R"("message":"{}"}}'; exit 0)",
                       code, message);
  };
  // Everything the elevated step runs or reads is in P, which the user's programs cannot
  // change: the copy is checked there, and only that copy is unpacked and run.
  return fmt::format(
      "$ErrorActionPreference = 'Stop'; $p = {0}; $s = {1}; $z = Join-Path $p '{4}'; "
      "$r = Join-Path $p 'result.json'; "
      "if (Test-Path -LiteralPath $p) {{ Remove-Item -LiteralPath $p -Recurse -Force }}; "
      "[void][IO.Directory]::CreateDirectory($p); [IO.File]::Copy({2}, $z); "
      "if ((Get-FileHash -LiteralPath $z -Algorithm SHA256).Hash -ne {3}) {{ {5} }}; "
      "& (Join-Path $s 'System32\\tar.exe') -xf $z -C $p; "
      "if ($LASTEXITCODE -ne 0 -or -not (Test-Path -LiteralPath (Join-Path $p 'install.ps1'))) "
      "{{ {6} }}; "
      "& (Join-Path $s 'System32\\WindowsPowerShell\\v1.0\\powershell.exe') -NoProfile "
      "-ExecutionPolicy Bypass -File (Join-Path $p 'install.ps1') -Package $p -ResultFile $r; "
      "exit 0",
      quoted(step.folder), quoted(step.system_root), quoted(step.package), quoted(step.sha256),
      kPackageName, report(kChecksumChanged, "the package changed after it was checked"),
      report(kUnpackFailed, "the package could not be unpacked"));
}

Result<std::string> install_driver(const DriverInstallerServices& services,
                                   const Manifest& manifest) {
  auto package = updates::download(services.http, manifest.url, updates::kPackageLimit);
  if (!package) return std::unexpected(std::move(package.error()));
  auto digest = updates::sha256_hex(*package);
  if (!digest) return std::unexpected(std::move(digest.error()));
  if (*digest != text::ascii_lower(manifest.sha256)) {
    return fail("The downloaded driver did not match its checksum, so it was not installed.");
  }

  // parse_manifest let only dotted numbers through, so W stays inside D and the elevated
  // step's folder inside P.
  const auto working = services.folder / "driver" / files::path_from_utf8(manifest.version);
  const std::string w = path_text(working);
  std::error_code ignored;
  std::filesystem::remove_all(working, ignored);
  if (auto created = files::create_folders(working); !created) {
    return fail(fmt::format("could not create {}: {}", w, created.error().message()));
  }
  const auto zip = working / kPackageName;
  if (auto saved = files::write_atomic(zip, *package); !saved) {
    return fail(fmt::format("could not save the driver: {}", saved.error().message()));
  }
  if (services.processes == nullptr) {
    return fail(fmt::format(
        "the driver package is saved in {}, but installing the display driver needs Windows", w));
  }

  const auto elevated_folder =
      files::path_from_utf8(services.admin_folder) / "driver" / manifest.version;
  const ElevatedStep step{path_text(zip), path_text(elevated_folder), *digest,
                          services.system_root};
  // By its full path: a powershell.exe in the working folder or on PATH never runs.
  const std::string powershell =
      services.system_root + R"(\System32\WindowsPowerShell\v1.0\powershell.exe)";
  const std::string ps_args[] = {"-NoProfile", "-ExecutionPolicy", "Bypass", "-Command",
                                 elevated_command(step)};
  auto installed = services.processes->run_elevated_and_wait(powershell, ps_args);
  if (!installed) {
    return fail(fmt::format("could not start the installer: {}", installed.error().message()));
  }
  if (!*installed) {
    return fail("Windows did not grant administrator permission, so the driver was not installed.");
  }

  // A failed elevated step (it stops at its first error) may leave an earlier run's result.
  auto result_text = **installed == 0 ? files::read_text(elevated_folder / "result.json")
                                      : Result<std::string>(fail("the elevated step failed"));
  if (!result_text) return fail("The installer did not report a result. Nothing was changed.");
  auto result = parse_install_result(*result_text);
  if (!result) return std::unexpected(std::move(result.error()));
  if (!result->ok) {
    if (result->code == 3) return fail(test_signing_text(result->message));
    if (result->code == kChecksumChanged) {
      return fail("The downloaded driver did not match its checksum, so it was not installed.");
    }
    if (result->code == kUnpackFailed) return fail("Could not unpack the downloaded driver.");
    return fail(fmt::format("The driver could not be installed (code {}): {}", result->code,
                            result->message));
  }
  (void)files::write_atomic(services.folder / kVersionFile, manifest.version);
  return installed_text(manifest.version);
}

bool run_driver_action(const DriverInstallerServices& services, tray::MessageBoxes& boxes) {
  auto check = check_driver(services);
  if (!check) {
    boxes.show_info_box(kBoxTitle,
                        "Could not look for the display driver: " + check.error().message());
    return false;
  }
  if (std::holds_alternative<UpToDate>(*check)) {
    boxes.show_info_box(kBoxTitle, "Your display driver is up to date.");
    return false;
  }
  const auto& manifest = std::get<Available>(*check).manifest;
  const bool present = display::driver_present(services.driver);
  if (!boxes.ask_yes_no(kBoxTitle, install_question(manifest, present))) return false;
  auto installed = install_driver(services, manifest);
  boxes.show_info_box(kBoxTitle, installed ? *installed : installed.error().message());
  return installed.has_value();
}

bool newer_driver_published(const DriverInstallerServices& services) {
  if (!display::driver_present(services.driver)) return false;
  auto check = check_driver(services);
  return check && std::holds_alternative<Available>(*check);
}

Result<void> run_driver_command(std::span<const std::string> args,
                                const DriverInstallerServices& services, std::ostream& out) {
  const std::string_view word = args.empty() ? std::string_view() : args.front();
  if (word == "check") {
    auto check = check_driver(services);
    if (!check) return std::unexpected(std::move(check.error()));
    const auto recorded = installed_version(services.folder);
    if (std::holds_alternative<UpToDate>(*check)) {
      out << "The display driver is up to date" << (recorded ? " (" + *recorded + ")" : "")
          << ".\n";
    } else {
      out << "Available: display driver " << std::get<Available>(*check).manifest.version
          << " (installed: " << recorded.value_or("none") << ").\n";
    }
    out.flush();
    return {};
  }
  if (word == "install") {
    auto manifest = fetch_manifest(services);
    if (!manifest) return std::unexpected(std::move(manifest.error()));
    out << "Installing display driver " << manifest->version
        << " (Windows will ask for administrator permission)...\n";
    out.flush();
    auto installed = install_driver(services, *manifest);
    if (!installed) return std::unexpected(std::move(installed.error()));
    out << *installed << '\n';
    out.flush();
    return {};
  }
  return fail("usage: vantaglide-host driver check|install");
}

}  // namespace vantaglide::driver_installer
