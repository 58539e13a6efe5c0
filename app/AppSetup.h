#pragma once
#include <QString>

// What the installer did on Windows: records the program's folder under the settings' base key,
// so that the program knows it was set up here. Runs after the settings trees are built; false
// when this folder was set up already (nothing is written then). Throws the settings' exceptions
// when the registry cannot be written.
bool RunProgramSetup();
