// The fakes and test helpers: built with the test programs' options, so
// they cannot share the libraries' precompiled header.
#pragma once
#include "cmake/pch_test.h"
