#include "VaskelResources.h"

#include <QtCore/qglobal.h>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initOnce()
{
    Q_INIT_RESOURCE(vaskel);
}

void VaskelInitResources()
{
    static const bool done = (initOnce(), true);
    (void)done;
}
