// The calls that reach the VantaGlide display driver: whether its device interface exists, and
// its named pipe. Each mirrors the Win32 calls the driver connection makes; tests use a fake.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "util/error.h"

namespace vantaglide::display {

// The driver's device interface class.
inline constexpr const char* kDriverInterfaceGuid = "{A3C2E1B4-6F5D-4B7A-9E28-1C4D7F0B8A65}";
inline constexpr const char* kDriverPipeName = R"(\\.\pipe\VantaGlideIdd)";

// How long a request and its reply may take. The driver answers at once when it works (the
// monitor itself appears later, and is waited for separately); a driver that hangs must not
// hold the display worker, and with it the car's stream, for longer than a user would wait.
inline constexpr std::chrono::seconds kDriverReplyLimit{5};

// An open handle to the driver's pipe; destroying it closes the handle. Blocking calls, used by
// one thread at a time. Each call gives up after kDriverReplyLimit; the pipe is then closed
// (a late reply would otherwise answer the next request) and every later call fails.
class DriverPipe {
 public:
  virtual ~DriverPipe() = default;

  // WriteFile until every byte is written. The error is the system's message.
  virtual Result<void> write_all(std::span<const std::uint8_t> bytes) = 0;

  // One ReadFile into `buffer`: the number of bytes read. The driver closing its end of the
  // pipe is a read of 0 bytes, not an error.
  virtual Result<std::size_t> read_once(std::span<std::uint8_t> buffer) = 0;
};

class DriverApi {
 public:
  virtual ~DriverApi() = default;

  // SetupDiGetClassDevsW for the interface class (DIGCF_PRESENT | DIGCF_DEVICEINTERFACE),
  // SetupDiEnumDeviceInterfaces index 0, SetupDiGetDeviceInterfaceDetailW: true exactly when
  // a device path was obtained. Blocking, quick.
  virtual bool device_interface_present() = 0;

  // CreateFileW of the pipe as an existing file for reading and writing, sharing read, write
  // and delete (overlapped, so that waits can end at kDriverReplyLimit), at identification
  // level only; then GetNamedPipeServerProcessId: a pipe whose server is not the driver's host
  // is closed with nothing sent. The error is the system's message, or names the server.
  virtual Result<std::unique_ptr<DriverPipe>> open_pipe() = 0;
};

// The implementation of the platform being built for. Thread-safe. Only the platform
// environment calls this; everything else is handed the object.
std::unique_ptr<DriverApi> system_driver_api();

// Windows only: the same, trusting the pipe's server when its executable is `server_image` (a
// full path; system_driver_api() names the system folder's WUDFHost.exe). For tests.
std::unique_ptr<DriverApi> served_driver_api(std::string_view server_image);

}  // namespace vantaglide::display
