// The development host's engine step (engine_step.cpp).
#pragma once

// Drives the plug-in file against the stand-in engine; 0 when everything
// answered and came back balanced.
int RunEngineStep(const char* pluginPath);
