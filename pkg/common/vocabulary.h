// The platform's shared vocabulary, all in one include: annotation and label
// keys, cluster providers and clouds, the cloud-access feature catalogue and
// role records, cloud session options, standard errors and name rules.
// Include the part you need instead where a file uses only one.
#pragma once

#include "pkg/common/cloudaccess.h"
#include "pkg/common/errors.h"
#include "pkg/common/keys.h"
#include "pkg/common/names.h"
#include "pkg/common/providers.h"
