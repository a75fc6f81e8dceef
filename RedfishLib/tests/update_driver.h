// The driver's staging operations: the update object against the emulator, its IPMI side and
// USB NIC scripted from the command line.
#pragma once

#include <map>
#include <string>

#include "RedfishLib/redfish_connection.h"

// op=install|rollback|swinventory. Arguments (key=value):
//   bmctype= gen= typefail=1 responsive=1,0,... (IsIPMIResponsive answers, the last repeats)
//   inv= install= upload= rollback= (URLs; factory=1 reads them through CreateRedfishUpdateIF)
//   multipart=0|1 wait=none|front jobmax= jobint= start= file=
// Prints "rc=", "msg=", "msgid=", "msg255=" (the message as a 256-byte buffer holds it) and
// "calls=" (the IPMI side's and USB NIC's calls in order); swinventory prints "result=" and
// "devices=" (name|version|component id|type|kind|device id, ";" between records).
int RunUpdateOperation(const std::string& op, const std::map<std::string, std::string>& args,
                       RedfishConnectionInfo& connection);
