#include "jpk/JPKClasses.h"

TKLXml::TKLXml() = default;

TKLXml::~TKLXml() = default;
