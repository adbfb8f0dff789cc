// The display driver installer's and self-update's platform parts: the HTTP client, the
// child-process runner, the installation and the addresses of this deployment. Built once at
// start-up, with the platform environment.
#pragma once

#include <memory>

#include "updates/driver_installer.h"
#include "updates/installer_framework.h"
#include "updates/updater.h"

namespace vantaglide::app {

class InstallerServices {
 public:
  InstallerServices();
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
