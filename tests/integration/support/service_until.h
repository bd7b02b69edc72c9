// Services a context on the real library until something holds, waiting on its socket as the
// handler's loop does, with a deadline of wall time.
#pragma once

#include "net/nfs_client.h"

#include <chrono>
#include <functional>

// False when the deadline passes first; when a service call fails, whether done() holds then.
bool service_until(NfsContext& context, const std::function<bool()>& done,
                   std::chrono::seconds limit = std::chrono::seconds(10));
