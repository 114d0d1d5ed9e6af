#include "StunnelArguments.h"
