/*
 * Sets a new service on the connection before resume hands it to a thread of its own.
 */
#include "wakehelper/ListenerDelegate.h"

#include "wakehelper/Connection.h"
#include "wakehelper/WakeService.h"

namespace vorn {

bool ListenerDelegate::startServing(Listener&, Connection& connection)
{
    connection.setService(std::make_shared<const WakeService>(scheduler_));
    connection.resume();
    return true;
}

}  // namespace vorn
