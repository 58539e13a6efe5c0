/* The installer helper library libsetupaid.so, which the maker's setup program loads (dlopen)
 * and calls by name while it installs. The main program never loads it.
 *
 * Conventions of every function below:
 * - The platform's C calling convention; results are 32-bit integers or texts.
 * - Text arguments are zero-terminated UTF-8; a null pointer counts as an empty text.
 * - Flag arguments: 0 false, any other value true.
 * - A text result points into one library-wide result buffer, zero-terminated UTF-8. Every
 *   text-returning function overwrites it, so the pointer stays valid until the next call of
 *   any text-returning function or until the library is unloaded. The caller neither frees nor
 *   writes it. An empty result is an empty text, never a null pointer.
 * - The library serves one caller thread at a time. Searches for installations let the calling
 *   thread's Qt event loop, if it has one, repaint between entries.
 * - No function lets an exception out: a failure gives the neutral result named below.
 *
 * Where the installations are found: the maker's products and Płatnik through the registry
 * stand-in of the main program (TRegistryStore: $XDG_CONFIG_HOME/Kalder, or VANTOR_REGISTRY_DIR),
 * Office and Excel through "InstallerData.json" in the same folder (TInstallerData). Paths are
 * this machine's own, slash separated.
 */
#ifndef VANTOR_SETUPAID_H
#define VANTOR_SETUPAID_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#ifdef SETUPAID_BUILD
#define SETUPAID_API __attribute__((visibility("default")))
#else
#define SETUPAID_API
#endif

/* The text followed at once by "c:\Program Files\ąćęłńóśżź"; the argument's bytes are copied
 * as they are. A check that texts cross the library boundary intact. */
SETUPAID_API const char* MyDllFunc(const char* text);

/* 0 when folder is not an existing folder (a link to one counts), 1 when it is empty (hidden
 * entries count as entries), 2 when it is not empty or cannot be listed. */
SETUPAID_API int32_t IsDirectoryEmpty(const char* folder);

/* Always 1. A Linux desktop's firewall keeps no per-program exception list, and the program
 * only connects out, so there is nothing to add: no rule is made and nothing is changed. */
SETUPAID_API int32_t AddToFirewall(const char* programFile, const char* nameOnExceptionList,
                                   unsigned char enabled);

/* Always the empty text, as when the user cancels: this library has no screen of its own (it
 * links QtCore only), so the setup program shows its own folder chooser. */
SETUPAID_API const char* SelDirectory(const char* caption, const char* rootFolder);

/* Only parts followed by a dot count: "10.70.1.89" gives 1070, with withRelease 107001;
 * "10.70" gives 1000; a text without a dot gives 0. A counted part that is not a number gives 0. */
SETUPAID_API int32_t QueryNumFromInfo(const char* versionText, unsigned char withRelease);

/* The file's version as "major.minor.release.build" from the version block our binaries carry,
 * or "GetFileVersionInfo Error: (<errno>) <message>" when it has none or cannot be read. */
SETUPAID_API const char* QueryVersionInfo(const char* fileName);

/* Folder of the installed Płatnik's "p2.exe", or the empty text. */
SETUPAID_API const char* GetLastPlatnik(void);
/* Folders of the maker's installations, or the empty text: the newest installation of a version
 * before 10.70, of version 10.70, and the newest of all (Dornel ZD, Selvor ZS). */
SETUPAID_API const char* GetPrevZD(void);
SETUPAID_API const char* GetCurrentZD(void);
SETUPAID_API const char* GetLastZD(void);
SETUPAID_API const char* GetPrevZS(void);
SETUPAID_API const char* GetCurrentZS(void);
SETUPAID_API const char* GetLastZS(void);
/* Folder of the newest installation's executable ("vantor.exe", "tarvel.exe"). */
SETUPAID_API const char* GetLastZV(void);
SETUPAID_API const char* GetLastZT(void);
/* Folder of the newest Excel, or the empty text. "/EXCEL.EXE" gives "/". */
SETUPAID_API const char* GetLastExcel(void);

/* Rewrites the installed-applications elements of the setup program's XML file (never created
 * here). Always 1; a missing or damaged file is left as it is. */
SETUPAID_API int32_t XMLSaveInstalledApps(const char* xmlFile);
/* The node's text (possibly empty), or "Empty" when the file or the node is missing. */
SETUPAID_API const char* XMLGetNode(const char* xmlFile, const char* nodePath);
/* 1 when the node was found or created and the file saved, else 0. An empty value leaves an
 * existing node's text alone. */
SETUPAID_API int32_t XMLAddNode(const char* xmlFile, const char* nodePath, const char* value);

#ifdef __cplusplus
}
#endif

#endif
