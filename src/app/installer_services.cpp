#include "app/installer_services.h"

#include "app/deployment.h"

namespace vantaglide::app {

InstallerServices::InstallerServices()
    : http_(updates::system_http_client()),
      processes_(process::system_process_runner()),
      driver_api_(display::system_driver_api()),
      framework_{.http = *http_,
                 .processes = processes_.get(),
                 .find_installation = &updater::find_system_installation,
                 .current_version = std::string(updater::program_version())},
      updater_{.build_manager =
                   [this](const std::string& feed_url) {
                     return updater::build_update_manager(feed_url, framework_);
                   },
               .feed_url = updater::feed_location(deployment::update_feed_url())},
      driver_{.http = *http_,
              .driver = *driver_api_,
              .processes = processes_.get(),
              .manifest_url = std::string(deployment::driver_manifest_url()),
              .folder = driver_installer::driver_folder(),
              .system_root = driver_installer::system_root()} {}

}  // namespace vantaglide::app
