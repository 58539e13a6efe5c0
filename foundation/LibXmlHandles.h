/*
 * Gives each libxml2 object type an owning handle that calls the library's matching free or close
 * function when the handle goes out of scope. A parsed document, save context, XPath result,
 * schema, catalog or reader is then released on every path out of a function, exceptions included.
 * TCHandle pairs each type with its deleter, and strings the library hands back go into
 * TXmlCharHandle.
 */
#pragma once
#include "platform/CHandle.h"

#include <libxml/catalog.h>
#include <libxml/encoding.h>
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlIO.h>
#include <libxml/xmlreader.h>
#include <libxml/xmlsave.h>
#include <libxml/xmlschemas.h>
#include <libxml/xpath.h>

using TXmlDocHandle = TCHandle<xmlDoc, xmlFreeDoc>;
using TXmlNodeHandle = TCHandle<xmlNode, xmlFreeNode>;
using TXmlParserCtxtHandle = TCHandle<xmlParserCtxt, xmlFreeParserCtxt>;
using TXmlSaveCtxtHandle = TCHandle<xmlSaveCtxt, xmlSaveClose>;
using TXmlBufferHandle = TCHandle<xmlBuffer, xmlBufferFree>;
using TXmlOutputBufferHandle = TCHandle<xmlOutputBuffer, xmlOutputBufferClose>;
using TXmlCharEncodingHandle = TCHandle<xmlCharEncodingHandler, xmlCharEncCloseFunc>;
using TXmlXPathContextHandle = TCHandle<xmlXPathContext, xmlXPathFreeContext>;
using TXmlXPathObjectHandle = TCHandle<xmlXPathObject, xmlXPathFreeObject>;
using TXmlSchemaParserCtxtHandle = TCHandle<xmlSchemaParserCtxt, xmlSchemaFreeParserCtxt>;
using TXmlSchemaHandle = TCHandle<xmlSchema, xmlSchemaFree>;
using TXmlSchemaValidCtxtHandle = TCHandle<xmlSchemaValidCtxt, xmlSchemaFreeValidCtxt>;
// Unplugging restores the parser's own SAX handler: it must go before the parser context.
using TXmlSchemaSAXPlugHandle = TCHandle<xmlSchemaSAXPlugStruct, xmlSchemaSAXUnplug>;
using TXmlCatalogHandle = TCHandle<xmlCatalog, xmlFreeCatalog>;
using TXmlTextReaderHandle = TCHandle<xmlTextReader, xmlFreeTextReader>;

// xmlFree is a variable, not a function: it gets a named deleter.
struct TXmlCharFree
{
    // Calls through whatever function pointer xmlFree holds at the moment of the call, so an
    // allocator the library was set up with is still the one used.
    void operator()(xmlChar* p) const noexcept { xmlFree(p); }
};
using TXmlCharHandle = std::unique_ptr<xmlChar, TXmlCharFree>;
