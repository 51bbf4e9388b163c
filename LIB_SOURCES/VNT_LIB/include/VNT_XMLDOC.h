/* VNT_XMLDOC: the thin layer of free functions over the MSXML 6.0 DOM through which
 * the configuration readers and writers handle XML: narrow texts in, wide strings
 * and VARIANTs to the DOM, heap copies out; one wrapper per DOM call they need; and
 * the indentation of a document before it is saved.
 *
 * Failures go into the process-global error record of VNT_XML: the first one
 * sticks, and every guarded call after it returns its failure value at once, so a
 * reader or writer runs its sequence of calls and checks xml_GetError() once at the
 * end. "Not found" is no failure: the call returns null and records nothing.
 *
 * Callers initialise COM on their thread (CoInitializeEx, multithreaded) before
 * they create a document. Every call that returns a node hands the caller one
 * reference (release it with xml_ReleaseNode, xml_RemoveChild or Release); texts
 * from xml_getName and xml_getText are heap copies the caller frees with free().
 * One thread at a time uses the layer.
 *
 * Lookups by a plain element name ("Config", "Channel") match the element's local
 * name, so they find it also below a root that declares a default namespace, as
 * the configuration writers' files do. Any other name is an XPath expression. */
#ifndef VNT_XMLDOC_H
#define VNT_XMLDOC_H

#include <windows.h>
#include <msxml2.h>

#include "VNT_XML.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One element child: its name and text, both heap copies. */
typedef struct XmlPair {
    char *name;
    char *text;
} XmlPair;

/* ---- conversions (null before the first document exists or when the text has no
 * wide form); each of the two keeps its result until its next call ---- */
BSTR BstrFromChar(const char *text);
BSTR BstrFromChar2(const char *text);
/* The whole text as a string VARIANT in work, copied to out; VT_EMPTY when it
 * cannot be made. The caller clears work. */
VARIANT *VariantFromChar(VARIANT *out, const char *text, VARIANT *work);

/* ---- documents ---- */
IXMLDOMDocument *xml_CreateDocument(void);
/* 0 loaded; 1 the file does not exist ("File Not Found", a negative code stays);
 * -1 not loaded (the error recorded); another DOM result unchanged. */
int xml_Load(IXMLDOMDocument *doc, const char *path);
/* 0, or the failing result (recorded). The document is written to
 * "<path>.<process id>.tmp" beside the file and moved over it only once written
 * whole, so a failed or interrupted save leaves the old file as it was (a killed
 * saver may leave its temporary file behind). */
int xml_Save(IXMLDOMDocument *doc, const char *path);
IXMLDOMElement *xml_RootElement(IXMLDOMDocument *doc);

/* ---- navigation and reading ---- */
IXMLDOMNode *xml_FindByName(IXMLDOMNode *node, const char *name);
/* The first element child with attribute = value: a plain number compares as a
 * number, any other value as a quoted text; a value containing a quote is refused. */
IXMLDOMNode *xml_FindByAttribute(IXMLDOMNode *node, const char *element, const char *attribute,
                                 const char *value);
IXMLDOMNode *xml_FirstChild(IXMLDOMNode *node);
IXMLDOMNode *xml_LastChild(IXMLDOMNode *node);
IXMLDOMNode *xml_NextSibling(IXMLDOMNode *node);
IXMLDOMNode *xml_PreviousSibling(IXMLDOMNode *node);
char *xml_getName(IXMLDOMNode *node);
/* The first text child's text, or an empty text; null only when the guard stops it. */
char *xml_getText(IXMLDOMNode *node);
/* The attribute node, or null; flag 0 refuses like the guard. */
IXMLDOMNode *xml_getAttribute(IXMLDOMNode *element, const char *name, int flag);
/* Up to max element children as pairs: their number, 0 on the guard, -1 (nothing
 * left allocated in pairs) when a child is not an element or cannot be read. */
int xml_IterateChan(IXMLDOMNode *node, XmlPair *pairs, int max);

/* ---- building and changing: results are DOM result codes, -1 on the guard or
 * for a text without a wide form ---- */
IXMLDOMElement *xml_CreateElement(IXMLDOMDocument *doc, const char *name);
IXMLDOMElement *xml_AddElement(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent);
/* Takes the place of parent's first child of that name, or is appended. */
IXMLDOMElement *xml_ReplaceElement(IXMLDOMDocument *doc, const char *name, IXMLDOMNode *parent);
int xml_AppendChildToParent(IXMLDOMNode *child, IXMLDOMNode *parent);
/* 0 (a failure is recorded), -1 on the guard. */
int xml_InsertBefore(IXMLDOMNode *node, IXMLDOMNode *reference);
int xml_InsertTextBefore(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *reference);
int xml_CreateAndAddTextNode(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *parent);
int xml_CreateAndAddCDATANode(IXMLDOMDocument *doc, const char *text, IXMLDOMNode *parent);
int xml_CreateAndAddCommentNode(IXMLDOMDocument *doc, const char *text);
int xml_CreateAndAddPINode(IXMLDOMDocument *doc, const char *target, const char *data);
/* Namespace declarations ("xmlns", "xmlns:...") included. */
int xml_CreateAndAddAttributeNode(IXMLDOMDocument *doc, const char *name, const char *value,
                                  IXMLDOMElement *element);
/* Releases the caller's child reference in any case. */
int xml_RemoveChild(IXMLDOMNode *parent, IXMLDOMNode *child);
/* 0, or 1 when either is null. No guard. */
int xml_ReleaseNode(IXMLDOMDocument *doc, IXMLDOMNode *node);
/* Every element on a line of its own, one tab per level; the number of node's
 * element children. Called on the root with depth 0 before saving. */
int xml_Indent(IXMLDOMDocument *doc, IXMLDOMNode *node, int depth);

#ifdef __cplusplus
}
#endif

#endif
