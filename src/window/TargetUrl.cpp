#include "TargetUrl.h"
