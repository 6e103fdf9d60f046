// The development host's security-center step (wsc.cpp).
#pragma once

// devhost wsc <QORWSC file> [--install-folder <folder>]
int RunWscStep(int argc, char** argv);
