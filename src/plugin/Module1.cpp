/*
 * Gives all callers one shared HostLink.
 */
#include "Module1.h"

namespace Module1 {

HostLink& hostLink()
{
    // Built once, on first call, even if threads race.
    static HostLink link;
    return link;
}

} // namespace Module1
