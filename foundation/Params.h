#pragma once
#include "foundation/KalderParams.h"

#include <QList>
#include <QString>
#include <QtGlobal>
#include <memory>

class TKLSigner;

// The module windows; the frame keeps at most one window of each.
enum TidOkna { idNone = 0, idImport, idPlatnicy, idDokumenty, idWysylki, idArchiwum, idAdmin, idTest };

// One declared setting: its storage path below the tree's root (backslash separated), its lookup
// name, type, default text (empty for none) and whether it is stored enciphered.
struct TParamDefault
{
    QString Path;
    QString Name;
    TAppParamsNodeType Type = apntNone;
    QString Default;
    bool Hidden = false;
    // Declared without a default: the value reads "#NA" until a source gives it one.
    bool NoDefault = false;
};

// The main tree, kept in the registry under the base key, and the small tree of the settings file
// beside the program. Both live from ParamsInit() to ParamsDone().
extern std::unique_ptr<TAppParams> AppParams;
extern std::unique_ptr<TAppParams> AppXmlParams;
// False on a workstation where the program was never set up: then the main tree is not saved.
extern bool InstalledHere;
extern QString ProductIniFile;
extern bool UserLoggedIn;
// Created and freed by the frame; never owned here.
extern TKLSigner* AppSigner;
extern bool DocumentsWindowOpen;
extern QString DBVersion;
extern quint64 DBFileSize;

// The keys of each tree in declaration order, with the program folder put into the defaults that
// lie in it.
[[nodiscard]] QList<TParamDefault> AppParamDefaults();
[[nodiscard]] QList<TParamDefault> AppXmlParamDefaults();
// Adds the keys to a tree and assigns their defaults (which marks them changed).
void DeclareParams(TAppParams& params, const QList<TParamDefault>& defaults);

// Builds both trees and loads what their sources hold; a missing settings file is written whole.
// Runs after the cipher's and KalderFunParms' start-up and before any unit that reads settings.
// A registry that cannot be read raises EKLAPPError; a settings file that cannot be read is kept
// as a backup copy and written anew.
void ParamsInit();
// Saves the trees (the main tree whole, and only on a workstation where the program was set up;
// the settings file's changed values) and frees them. Both are attempted and freed even when the
// first save fails; the first failure is raised afterwards.
void ParamsDone();
