// The library publishes no types; the interface reaches it through the FocusEngine interface of focus.ts.
declare module 'js-spatial-navigation';
