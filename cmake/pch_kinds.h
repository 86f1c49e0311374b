// The kind base, which every file above the kinds includes.
#pragma once
#include "cmake/pch.h"
#include "pkg/apis/core/v1alpha1/object.h"
