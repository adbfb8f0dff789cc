// The display driver installer's and self-update's platform parts: the HTTP client, the
// child-process runner, the installation and the addresses of this deployment. Built once at
// start-up, with the platform environment.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "updates/driver_installer.h"
#include "updates/installer_framework.h"
#include "updates/updater.h"

namespace vantaglide::app {

// The places the installers use, from the environment: the feed's address is
// VANTAGLIDE_UPDATE_URL as it is (even empty) when set and valid Unicode, else the
// deployment's; the driver's folder D is VantaGlide under LOCALAPPDATA, or under the working
// directory when that is unset (or not valid Unicode), and does not follow VANTAGLIDE_DATA;
// the Windows folder is SystemRoot, or C:\Windows when that is unset.
struct InstallerPlaces {
  std::string feed_url;
  std::filesystem::path driver_folder;
  std::string system_root;
  std::string admin_folder;  // only administrators can write it
  static InstallerPlaces from_environment();
};

class InstallerServices {
 public:
  explicit InstallerServices(InstallerPlaces places = InstallerPlaces::from_environment());
  InstallerServices(const InstallerServices&) = delete;
  InstallerServices& operator=(const InstallerServices&) = delete;

  const updater::FrameworkServices& framework() const { return framework_; }
  const updater::UpdaterServices& updater() const { return updater_; }
  const driver_installer::DriverInstallerServices& driver_installer() const { return driver_; }

 private:
  std::unique_ptr<updates::HttpClient> http_;
  std::unique_ptr<process::ProcessRunner> processes_;
  std::unique_ptr<display::DriverApi> driver_api_;
  updater::FrameworkServices framework_;
  updater::UpdaterServices updater_;
  driver_installer::DriverInstallerServices driver_;
};

}  // namespace vantaglide::app
