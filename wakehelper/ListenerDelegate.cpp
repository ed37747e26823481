#include "wakehelper/ListenerDelegate.h"

#include "wakehelper/Connection.h"
#include "wakehelper/WakeService.h"

namespace vorn {

bool ListenerDelegate::shouldAcceptNewConnection(Listener&, Connection& connection)
{
    connection.setExportedObject(std::make_shared<const WakeService>(scheduler_));
    connection.resume();
    return true;
}

}  // namespace vorn
