// References to records of the cloud access group, as the kinds of this
// area hold them.
#pragma once

#include "server/cloudaccess/apis/cloudaccess/v2beta1/types.h"

namespace tq::apis::networking::v2beta1 {

using CloudAccessConfigReference = cloudaccess::v2beta1::CloudAccessConfigReference;

}  // namespace tq::apis::networking::v2beta1
