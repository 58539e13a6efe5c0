#pragma once
#include "app/MDIWin.h"
#include "foundation/KalderClasses.h"

#include <QString>

#include <memory>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class TDM;
class TKLSendJPK;
class TSendJPKDetails;

enum TTestParamsCollection { csxOne, csxTwo, csxThree };
KL_ENUM_BOUNDS(TTestParamsCollection, csxOne, csxThree)

// The set test's report: how many members are on, then each member's state asked by ordinal, by
// name and by the member its name finds, and the set itself.
[[nodiscard]] QString CollectionReport(const TKLCollection<TTestParamsCollection>& collection);

// The service window: sends any JPK file from disk to the gateway with a sender of its own,
// outside the document database, and logs every step of the sending. It never asks before closing.
class TTestMDIModule : public TMDIWinChild
{
    Q_OBJECT
public:
    using TParamsCollection = TTestParamsCollection;

    // The database module outlives the window.
    explicit TTestMDIModule(TDM& dm, QWidget* parent = nullptr);
    ~TTestMDIModule() override;
    Q_DISABLE_COPY_MOVE(TTestMDIModule)

    bool FormCloseQuery() override;
    [[nodiscard]] TKLSendJPK& SendJPKObj() { return *pSendJPK; }

private:
    void AdvGlassButton7Click();
    void AdvGlowButton1Click();
    void CollectionTestChckBoxCheckBoxClick(int checkBoxIndex, bool value);
    void JPKStepToMemo(const TSendJPKDetails& stepDetails);

    TDM& fDM;
    std::unique_ptr<TKLSendJPK> pSendJPK;
    std::unique_ptr<TKLCollection<TParamsCollection>> ParamsCollection;
    QString fOpenDir;
    QComboBox* fCmbBxStorage = nullptr;
    QLineEdit* fEdtCertSelectByHash = nullptr;
    QPlainTextEdit* fMmSendJPKSteps = nullptr;
    QCheckBox* fChkBxTestMode = nullptr;
    QCheckBox* fChkBxCheckSignature = nullptr;
    QPlainTextEdit* fCollectionTestMemo = nullptr;
};
