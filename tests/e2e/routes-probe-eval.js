// Reports what the document-start probe saw on this load.
return { probe: window.__nkRoutesProbe, title: document.title };
