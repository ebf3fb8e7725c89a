// The header wordmark: a letter mark on a disc followed by "TAMRIX", one path
// in an 88 x 24 box. Kept as a data address so it renders without a request.
const WORDMARK_PATH =
  'M11 1A11 11 0 1 1 11 23A11 11 0 1 1 11 1ZM5.5 9 9.5 9 9.5 18.5 12.5 18.5 12.5 9 16.5 9 16.5 6 5.5 6ZM27 6 36 6 36 8.2 32.6 8.2 32.6 18 30.4 18 30.4 8.2 27 8.2ZM38.2 18 41.8 6 43.6 6 47.2 18 45 18 44.2 15.2 41.2 15.2 40.4 18ZM41.8 13.2 43.6 13.2 42.7 9.8ZM49.4 18 49.4 6 51.8 6 53.9 11 56 6 58.4 6 58.4 18 56.2 18 56.2 10.5 54.7 14 53.1 14 51.6 10.5 51.6 18ZM60.6 6 67.1 6 69.1 8 69.1 10.5 67.4 12.2 69.6 18 67.2 18 65.2 12.6 62.8 12.6 62.8 18 60.6 18ZM62.8 10.5 66.4 10.5 67 9.9 67 8.7 66.4 8.1 62.8 8.1ZM71.8 6 74 6 74 18 71.8 18ZM76.2 6 78.8 6 80.7 10.2 82.6 6 85.2 6 82 12 85.2 18 82.6 18 80.7 13.8 78.8 18 76.2 18 79.4 12Z';

const WORDMARK_SVG = `<svg xmlns="http://www.w3.org/2000/svg" width="88" height="24" viewBox="0 0 88 24"><path fill="#4594D1" d="${WORDMARK_PATH}"/></svg>`;

export const wordmarkUrl = `data:image/svg+xml,${encodeURIComponent(WORDMARK_SVG)}`;
