#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace kuvo::platform {

// Where kuvo's named kernel objects live: the private namespace "run.kuvo.zeph" whose boundary
// requires the Administrators group and whose own security admits only Administrators and
// SYSTEM. A standard user, of this session or another, can neither create it nor open it, so
// no such account can take the client's or the installer's mutex first. The client and the
// installer both run elevated. kuvo_setup.dll (the installer's plug-in) uses the same names.
struct ObjectNamespace {
  // The prefix of a name in it, "run.kuvo.zeph\", or "Global\" where the system has no
  // boundary descriptors (Wine): see privateNamespaceUnsupported().
  std::wstring prefix;
  DWORD error = 0;  // set when the namespace could be neither created nor opened
};

// Opens the namespace once per process, creating it when no process has it open, and keeps it
// open for the process's lifetime (its objects can be named only while it is).
[[nodiscard]] const ObjectNamespace& kuvoObjectNamespace();

// "<prefix><name>", or an empty text when the namespace failed (error()).
[[nodiscard]] std::wstring kuvoObjectName(std::string_view name);

// Wine (8.0) has no boundary descriptors: CreateBoundaryDescriptorW fails and
// AddSIDToBoundaryDescriptor is not implemented. Only there do the names fall back to the
// session-wide "Global\", which every account can use; Windows never takes this path.
[[nodiscard]] bool privateNamespaceUnsupported();

// Whether this is Wine rather than Windows: Windows' ntdll has no "wine_get_version", and
// nothing another account does can add one.
[[nodiscard]] bool runningOnWine();

}  // namespace kuvo::platform
