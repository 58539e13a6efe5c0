#pragma once
#include "foundation/Params.h"

#include <QList>
#include <QString>
#include <memory>

// The print engine's own settings: a third parameter tree, kept in the registry below the key
// "klprintengine" of the program's base key. The engine creates and frees it; nothing else owns it.
extern std::unique_ptr<TAppParams> PrintEngineParams;

// The registry key (and the tree's node) that holds every engine setting.
[[nodiscard]] QString PrintEngineKeyName();

// The engine's start-up: the registry root becomes the current user's and only the backslash
// separates setting paths, for the rest of the run. Runs after InitKalderFunParms().
void InitKalderPrint();

// The engine's keys with their defaults; the folders lie in the program folder.
[[nodiscard]] QList<TParamDefault> PrintEngineParamDefaults();
// Declares the keys with their defaults in the tree.
void DefineParams(TAppParams& params);
// Loads the stored values over the defaults when the registry holds the program's base key.
void GetParams(TAppParams& params);

enum TKLPrnFileKind { pfkDefs, pfkData };
// A name holding a folder separator is used as it is, a bare name lies in "Files.Directory" and
// an empty one means the default definitions or data file. Needs PrintEngineParams.
[[nodiscard]] QString PrintEngineFileName(const QString& fileName, TKLPrnFileKind kind);
// folder + one separator + name, whatever separator the folder already ends with.
[[nodiscard]] QString JoinPrintPath(const QString& folder, const QString& name);
