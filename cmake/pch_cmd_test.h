#pragma once
#include "cmake/pch_cmd.h"
#include "cmake/pch_test.h"
