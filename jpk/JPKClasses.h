#pragma once
#include "foundation/KalderBaseXml.h"

// The XML document of the JPK side of the program.
class TKLXml : public TKLBaseXml
{
public:
    TKLXml();
    ~TKLXml() override;
    Q_DISABLE_COPY_MOVE(TKLXml)
};
