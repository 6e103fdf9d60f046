// The development host's autodiagnostic periphery step (periphery.cpp).
#pragma once

// devhost periphery <XAVOModDovaz file>
int RunPeripheryStep(const char* modulePath);
