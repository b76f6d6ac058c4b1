export const fontFiles: { served: string; pkg: string; file: string }[];
